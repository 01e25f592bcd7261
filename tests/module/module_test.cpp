// The three modules as a host sees them: loaded by path, registered into a
// registry of the test's own, and asked for objects by class id.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "convert/color_converter.h"
#include "overlay/overlay_control.h"
#include "overlay/title_engine.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/frame_sink.h"
#include "tests/support/test_filters.h"
#include "platform/registry/co_create.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

// These class ids are registered by the VDQXS module. This one is the overlay filter; the three
// below are property pages, registered as classes but with no filter record.
constexpr CLSID kOverlay = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
constexpr CLSID kMainPage = MakeGuid("{8B498505-1219-11CF-ADC4-00A0D100161B}");
constexpr CLSID kPrefPage = MakeGuid("{8B498506-121A-11CF-AEC4-04A0D100161B}");
constexpr CLSID kAboutPage = MakeGuid("{8B498507-1219-11DF-ADC4-20A0D100171B}");

// A load failure is recorded as a test failure, and the entry points come back value-initialized.
ModuleEntryPoints Load(const char* path) {
  ModuleEntryPoints e{};
  std::string why;
  EXPECT_TRUE(LoadModule(path, &e, &why)) << why;
  return e;
}

// A missing key or value returns a marker string instead of empty text, so a failed comparison
// shows which one was missing. The size is passed in bytes, 1200 for the 600 characters. A null
// name reads the key's unnamed value, as the class-name check below relies on.
std::u16string Value(HKEY root, const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKey(root, key.c_str(), &k) != ERROR_SUCCESS) return u"<no key>";
  char16_t buf[600] = {};
  std::uint32_t size = sizeof buf;
  const LSTATUS s = RegQueryValue(k, name, buf, &size);
  RegCloseKey(k);
  return s == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
}

class Modules : public ::testing::Test {
 protected:
  // The registry file lives in this test's temporary directory, so every test starts with an empty
  // registry of its own. TearDown removes the variable so it does not reach later tests.
  void SetUp() override { setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1); }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  void RegisterAll() {
    // Each module is loaded afresh and registered. One failure stops the rest, naming the module.
    for (const char* m : {VDQXS, VDYUV, VDRGB}) ASSERT_EQ(Load(m).DllRegisterServer(), S_OK) << m;
  }
  test::TempDir dir_;
};

TEST_F(Modules, RegistrationWritesClassKeysAndFilterRecords) {
  RegisterAll();
  struct Class {
    CLSID clsid;
    const char16_t* name;
    const char* module;
    bool filter;
  };
  const Class classes[] = {
      {kOverlay, u"Vordic Tavrin", VDQXS, true},
      {kMainPage, u"Vordic Tavrin main", VDQXS, false},
      {kPrefPage, u"Vordic Tavrin pref", VDQXS, false},
      {kAboutPage, u"Vordic Tavrin about", VDQXS, false},
      {CLSID_ColorConverterYuv, u"Vordic Color Converter YUV", VDYUV, true},
      {CLSID_ColorConverterRgb, u"Vordic Color Converter RGB", VDRGB, true},
  };
  CFilterMapper mapper;
  for (const Class& c : classes) {
    // Class keys live under CLSID\{guid}, with the module path and threading model in the
    // InprocServer32 subkey.
    const std::u16string key = u"CLSID\\" + GuidToString16(c.clsid);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key, nullptr), c.name);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr), FromUtf8(c.module));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    RegisteredFilter rec;
    // Pages have no filter record, and Lookup says so with S_FALSE rather than an error. The
    // checks after this continue only for filters.
    ASSERT_EQ(mapper.Lookup(c.clsid, &rec), c.filter ? S_OK : S_FALSE) << ToUtf8(c.name);
    if (!c.filter) continue;
    EXPECT_EQ(rec.name, c.name);
    // All three filters are registered with the same merit, 0x200000.
    EXPECT_EQ(rec.merit, 0x200000u);
    ASSERT_EQ(rec.pins.size(), 2u);
    EXPECT_EQ(rec.pins[0].name, u"Input");
    EXPECT_FALSE(rec.pins[0].output);
    EXPECT_EQ(rec.pins[0].connectsToPin, u"Output");
    EXPECT_EQ(rec.pins[1].name, u"Output");
    EXPECT_TRUE(rec.pins[1].output);
    EXPECT_EQ(rec.pins[1].connectsToPin, u"Input");
    ASSERT_EQ(rec.pins[1].types.size(), 1u);
    const bool rgb = c.clsid == CLSID_ColorConverterRgb;
    // The RGB converter registers RGB32 in and YV12 out. The other filters register
    // MEDIASUBTYPE_NULL on both pins, the DirectShow way of accepting any subtype.
    EXPECT_EQ(rec.pins[0].types[0].second, GuidToString16(rgb ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_NULL));
    EXPECT_EQ(rec.pins[1].types[0].second, GuidToString16(rgb ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_NULL));
  }
}

TEST_F(Modules, RegisteringTwiceEqualsOnceAndUnregisteringIsClean) {
  RegisterAll();
  // The snapshot must be larger than a handful of entries, so that "equal after a second
  // registration" is not true simply because both are empty.
  const std::vector<std::string> once = RegistrySnapshot();
  EXPECT_GT(once.size(), 20u);
  RegisterAll();
  EXPECT_EQ(RegistrySnapshot(), once);

  for (const char* m : {VDQXS, VDYUV, VDRGB}) EXPECT_EQ(Load(m).DllUnregisterServer(), S_OK);
  HKEY k = nullptr;
  // Unregistering removes a page's whole class key, not just its values.
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidToString16(kAboutPage)).c_str(), &k), ERROR_FILE_NOT_FOUND);
  CFilterMapper mapper;
  RegisteredFilter gone;
  EXPECT_EQ(mapper.Lookup(kOverlay, &gone), S_FALSE);
  // Never registered, or already gone: still success.
  for (const char* m : {VDQXS, VDYUV, VDRGB}) EXPECT_EQ(Load(m).DllUnregisterServer(), S_OK);
}

// The VDQXS module refuses a class it does not serve. It hands out its class objects only through
// IClassFactory.
TEST_F(Modules, ClassObjects) {
  const ModuleEntryPoints qxs = Load(VDQXS);
  void* p = nullptr;
  EXPECT_EQ(qxs.DllGetClassObject(CLSID_ColorConverterYuv, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(qxs.DllGetClassObject(kOverlay, IID_IPersist, &p), E_NOINTERFACE);
  ASSERT_EQ(qxs.DllGetClassObject(kAboutPage, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  void* page = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &page), S_OK);
  // A null output pointer is refused with E_POINTER before any object is made.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &none), E_NOINTERFACE);
  static_cast<IUnknown*>(page)->Release();
  factory->Release();
}

// DllCanUnloadNow returns S_OK only when the module has no live objects and no locks. Each module
// keeps its own count, so a factory from VDYUV leaves VDRGB unloadable.
TEST_F(Modules, EachModuleCountsItsOwnObjectsAndLocks) {
  const ModuleEntryPoints yuv = Load(VDYUV), rgb = Load(VDRGB);
  ASSERT_EQ(yuv.DllCanUnloadNow(), S_OK);
  ASSERT_EQ(rgb.DllCanUnloadNow(), S_OK);
  void* p = nullptr;
  ASSERT_EQ(yuv.DllGetClassObject(CLSID_ColorConverterYuv, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  EXPECT_EQ(yuv.DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(rgb.DllCanUnloadNow(), S_OK);
  // The lock is taken before the factory is released, so the module stays pinned with no objects
  // alive.
  factory->LockServer(true);
  factory->Release();
  EXPECT_EQ(yuv.DllCanUnloadNow(), S_FALSE);  // the lock
  void* q = nullptr;
  ASSERT_EQ(yuv.DllGetClassObject(CLSID_ColorConverterYuv, IID_IClassFactory, &q), S_OK);
  void* filter = nullptr;
  ASSERT_EQ(static_cast<IClassFactory*>(q)->CreateInstance(nullptr, IID_IBaseFilter, &filter), S_OK);
  // The unlock comes while the filter is still alive, so only the filter's count remains.
  static_cast<IClassFactory*>(q)->LockServer(false);
  static_cast<IClassFactory*>(q)->Release();
  EXPECT_EQ(yuv.DllCanUnloadNow(), S_FALSE);  // the filter
  static_cast<IBaseFilter*>(filter)->Release();
  EXPECT_EQ(yuv.DllCanUnloadNow(), S_OK);
}

// CoCreateInstance finds the module only through the registry. Before RegisterAll, the class is
// unknown.
TEST_F(Modules, CoCreateInstanceGoesThroughTheRegistry) {
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(kOverlay, nullptr, IID_IBaseFilter, &p), REGDB_E_CLASSNOTREG);
  RegisterAll();
  ASSERT_EQ(CoCreateInstance(kOverlay, nullptr, IID_IBaseFilter, &p), S_OK);
  auto* filter = static_cast<IBaseFilter*>(p);
  void* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IOverlayControl, &control), S_OK);
  auto record = std::make_unique<CSessionRecord>();
  // GetSession copies the filter's session state into the caller's record.
  static_cast<IOverlayControl*>(control)->GetSession(record.get());
  EXPECT_FALSE(record->moduleInstance.IsNull());  // the module told the filter who it is
  static_cast<IOverlayControl*>(control)->Release();
  filter->Release();
}

// The references a filter holds: one taken and given back to read the count.
ULONG References(IBaseFilter* filter) {
  filter->AddRef();
  return filter->Release();
}

// QueryId hands back a task-memory string that the caller frees. A null id is shown as "<null>".
std::u16string PinId(IPin* pin) {
  char16_t* id = nullptr;
  EXPECT_EQ(pin->QueryId(&id), S_OK);
  std::u16string text = id ? id : u"<null>";
  CoTaskMemFree(id);
  return text;
}

TEST_F(Modules, EachFilterAnswersSetupAndFindsItsPinsById) {
  RegisterAll();
  for (const CLSID& clsid : {kOverlay, CLSID_ColorConverterYuv, CLSID_ColorConverterRgb}) {
    SCOPED_TRACE(GuidToString(clsid));
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, IID_IBaseFilter, &p), S_OK);
    auto* filter = static_cast<IBaseFilter*>(p);

    void* setup = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, &setup), S_OK);
    ASSERT_NE(setup, nullptr);
    // Registration happens only through DllRegisterServer. The IAMovieSetup methods report
    // E_NOTIMPL.
    EXPECT_EQ(static_cast<IAMovieSetup*>(setup)->Register(), E_NOTIMPL);
    EXPECT_EQ(static_cast<IAMovieSetup*>(setup)->Unregister(), E_NOTIMPL);
    static_cast<IAMovieSetup*>(setup)->Release();

    // GetPin returns pins the caller must release. They are released at the end of each case.
    IPin* input = filter->GetPin(0);
    IPin* output = filter->GetPin(1);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(PinId(input), u"In");
    EXPECT_EQ(PinId(output), u"Out");
    EXPECT_EQ(input->QueryId(nullptr), E_POINTER);

    struct Lookup {
      const char16_t* id;
      IPin* expected;
    };
    // FindPin adds a reference to the pin it returns. Because a pin's references show on its
    // filter, the filter's count rises by exactly one until the pin is released.
    for (const Lookup l : {Lookup{u"In", input}, Lookup{u"Out", output}}) {
      const ULONG before = References(filter);
      IPin* found = nullptr;
      ASSERT_EQ(filter->FindPin(l.id, &found), S_OK);
      EXPECT_EQ(found, l.expected);
      EXPECT_EQ(References(filter), before + 1);  // the found pin holds one
      found->Release();
    }
    // The direction starts as output, so the check fails if QueryDirection writes nothing.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    input->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_INPUT);

    // Names are not identifiers, and the match is exact.
    for (const char16_t* unknown : {u"Input", u"Output", u"in", u"I", u"Inn", u"Out ", u""}) {
      IPin* found = input;
      EXPECT_EQ(filter->FindPin(unknown, &found), VFW_E_NOT_FOUND) << ToUtf8(unknown);
      EXPECT_EQ(found, nullptr);
    }
    IPin* found = input;
    EXPECT_EQ(filter->FindPin(nullptr, &found), E_POINTER);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(filter->FindPin(u"In", nullptr), E_POINTER);

    input->Release();
    output->Release();
    filter->Release();
  }
}

TEST(PinIds, APinGivenNoIdIsFoundByItsName) {
  // The sink is held by this one AddRef and freed by the matching Release at the end.
  auto* sink = new CFrameSink(MEDIASUBTYPE_NULL, nullptr);
  sink->AddRef();
  IPin* pin = nullptr;
  // A pin created without an id uses its name as its id, for both FindPin and QueryId.
  ASSERT_EQ(sink->FindPin(u"Input", &pin), S_OK);
  EXPECT_EQ(PinId(pin), u"Input");
  pin->Release();
  EXPECT_EQ(sink->FindPin(u"In", &pin), VFW_E_NOT_FOUND);
  sink->Release();
}

// Pipelines built only from class ids, checked frame by frame.
class ModulePipelines : public Modules {
 protected:
  void SetUp() override {
    Modules::SetUp();
    RegisterAll();
    std::vector<std::uint32_t> px(96 * 40);
    // The multiplier spreads the index across all four bytes. The OR sets 0x60 bits in the top
    // byte of every pixel.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint32_t>(i * 0x01020301u) | 0x60000000u;
    test::WriteBytes(dir_.Path("t.tga"), test::MakeTarga32(96, 40, px));
    page_ = std::make_unique<CSessionRecord>();
    CopyFixed(page_->currentPath, FromUtf8(dir_.Path("t.tga")));
    page_->fade_in = 0.2;
    page_->X_Offset = 24;
  }

  IBaseFilter* Create(const CLSID& clsid) {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, IID_IBaseFilter, &p), S_OK);
    return static_cast<IBaseFilter*>(p);
  }

  // Runs the chain with the title applied before the first frame; returns the
  // frames the sink got.
  std::vector<std::vector<std::uint8_t>> Run(const PatternOptions& pattern, const std::vector<CLSID>& chain,
                                             const GUID& sinkSubtype) {
    std::vector<std::vector<std::uint8_t>> frames;
    // The graph holds each filter added to it. That is why a created filter's own reference is
    // dropped right after AddFilter.
    auto* graph = new CFilterGraph();
    graph->AddRef();
    auto* source = new CPatternSource(pattern);
    graph->AddFilter(source, u"source");
    IBaseFilter* previous = source;
    for (const CLSID& clsid : chain) {
      IBaseFilter* f = Create(clsid);
      graph->AddFilter(f, u"filter");
      f->Release();
      EXPECT_EQ(graph->ConnectFilters(previous, f), S_OK) << GuidToString(clsid);
      previous = f;
      void* control = nullptr;
      // The title is applied just after connecting, before Run, so it applies from the first frame
      // on.
      if (SUCCEEDED(f->QueryInterface(IID_IOverlayControl, &control))) {
        static_cast<IOverlayControl*>(control)->ApplyTitle(page_.get());
        static_cast<IOverlayControl*>(control)->Release();
      }
    }
    // The callback copies every frame into frames by reference. That vector outlives the graph,
    // which is stopped and released before returning.
    auto* sink = new CFrameSink(sinkSubtype, [&](long, const std::uint8_t* d, std::size_t n, IMediaSample*) {
      frames.emplace_back(d, d + n);
      return S_OK;
    });
    graph->AddFilter(sink, u"sink");
    EXPECT_EQ(graph->ConnectFilters(previous, sink), S_OK);
    EXPECT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(graph->WaitForCompletion(60000), S_OK);
    graph->Stop();
    graph->Release();
    return frames;
  }

  std::unique_ptr<CSessionRecord> page_;
};

void SwapChroma(std::vector<std::uint8_t>& f, std::size_t n) {
  // With n luma bytes, the two chroma planes are n/4 each. Swapping [n, 5n/4) with [5n/4, 3n/2)
  // turns I420 into YV12 and back. For 320x240, n = 76800: bytes 76800..95999 swap with
  // 96000..115199.
  std::swap_ranges(f.begin() + n, f.begin() + n * 5 / 4, f.begin() + n * 5 / 4);
}

TEST_F(ModulePipelines, I420ThroughConvertersAndOverlay) {
  const PatternOptions p{MEDIASUBTYPE_I420, 320, 240, 25, 1, true, true, 12};
  // The frames arrive as I420 at the sink. The overlay between the two converters works in YV12,
  // as the engine is set up to below.
  const auto frames = Run(p, {CLSID_ColorConverterYuv, kOverlay, CLSID_ColorConverterYuv}, MEDIASUBTYPE_I420);
  ASSERT_EQ(frames.size(), 12u);
  auto engine = std::make_unique<CTitleEngine>();
  ASSERT_TRUE(engine->SetVideoFormat(320, 240, ChromaOrder::YV12));
  engine->ApplyTitle(*page_);
  const std::size_t n = 320 * 240;
  std::vector<std::uint8_t> expected(n * 3 / 2);
  for (long i = 0; i < 12; ++i) {
    CPatternSource::Fill(p, i, expected.data());
    // The reference engine works in YV12, so each frame is swapped into that order, composited,
    // then swapped back to I420. Every frame uses the same time value.
    SwapChroma(expected, n);
    engine->Composite(expected.data(), 400000);
    SwapChroma(expected, n);
    EXPECT_EQ(frames[i], expected) << "frame " << i;
  }
}

TEST_F(ModulePipelines, Rgb32ThroughConverterAndOverlay) {
  const PatternOptions p{MEDIASUBTYPE_RGB32, 320, 240, 25, 1, true, true, 12};
  const auto frames = Run(p, {CLSID_ColorConverterRgb, kOverlay}, MEDIASUBTYPE_YV12);
  ASSERT_EQ(frames.size(), 12u);
  auto engine = std::make_unique<CTitleEngine>();
  ASSERT_TRUE(engine->SetVideoFormat(320, 240, ChromaOrder::YV12));
  engine->ApplyTitle(*page_);
  std::vector<std::uint8_t> rgb(320 * 240 * 4), expected(320 * 240 * 3 / 2);
  for (long i = 0; i < 12; ++i) {
    CPatternSource::Fill(p, i, rgb.data());
    // The expected frame is made by converting the RGB frame straight to YV12. The sink asks for
    // YV12, so no chroma swap is needed.
    ConvertRgbFrame_C(rgb.data(), 320, 240, true, expected.data());
    engine->Composite(expected.data(), 400000);
    EXPECT_EQ(frames[i], expected) << "frame " << i;
  }
}

}  // namespace
}  // namespace vordic
