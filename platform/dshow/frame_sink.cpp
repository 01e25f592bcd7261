/*
 * A single-input renderer. Its pin accepts video of one subtype, or any video when the subtype is
 * MEDIASUBTYPE_NULL. It numbers each sample it receives, passes the sample's bytes to the callback
 * and returns the callback's result to the sender. At end of stream it reports EC_COMPLETE.
 */
#include "platform/dshow/frame_sink.h"

#include "platform/dshow/media_type.h"

namespace vordic {

class CFrameSink::Pin : public CBaseInputPin {
 public:
  explicit Pin(CFrameSink* sink) : CBaseInputPin(sink, u"Input"), sink_(sink) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    if (!(mt->majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!(sink_->subtype_ == MEDIASUBTYPE_NULL) && !(mt->subtype == sink_->subtype_)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK from the base, S_FALSE included, goes back without counting the sample or
    // calling back.
    if (hr != S_OK) return hr;
    std::uint8_t* p = nullptr;
    sample->GetPointer(&p);
    // Counts even without a callback; the first frame gets index 0.
    const long index = sink_->received_.fetch_add(1);
    return sink_->onFrame_ ? sink_->onFrame_(index, p, static_cast<std::size_t>(sample->GetActualDataLength()), sample)
                           : S_OK;
  }
  HRESULT EndOfStream() override { return sink_->NotifyEvent(EC_COMPLETE); }

 private:
  CFrameSink* sink_;
};

CFrameSink::CFrameSink(const GUID& subtype, Callback onFrame)
    : CBaseFilter("frame sink", nullptr, CLSID_FrameSink),
      subtype_(subtype),
      onFrame_(std::move(onFrame)),
      input_(std::make_unique<Pin>(this)) {}

CFrameSink::~CFrameSink() = default;

CBasePin* CFrameSink::GetPinObject(int n) { return n == 0 ? input_.get() : nullptr; }

}  // namespace vordic
