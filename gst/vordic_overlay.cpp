// The vordicoverlay GObject type: its properties and action signals, and the
// GstBaseTransform and GstVideoFilter hooks that hand each call to the
// element's state (COverlayElement).

#include "gst/vordic_overlay.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gst/overlay_element.h"
#include "gst/title_params.h"
#include "overlay/title_image.h"
#include "session/session_record.h"
#include "session/title_properties.h"

// Initialized at the start of class_init; GST_CAT_DEFAULT sends this file's GST_DEBUG-style
// logging to it.
GST_DEBUG_CATEGORY(vordic_overlay_debug);
#define GST_CAT_DEFAULT vordic_overlay_debug

using vordic::gst::ChoiceType;
using vordic::gst::COverlayElement;
using vordic::gst::GetTitleValue;
using vordic::gst::ImageAlphaType;
using vordic::gst::kWritable;
using vordic::gst::ParamName;
using vordic::gst::SetTitleValue;
using vordic::gst::TitleAction;
using vordic::gst::TitleParam;
using vordic::gst::TitleParamSpec;

// The instance: parent must stay first so GObject casts and Self work. core is created in init,
// deleted in Finalize, and dereferenced by every hook.
struct GstVordicOverlay {
  GstVideoFilter parent;
  COverlayElement* core;
};

// The three slots are the class handlers of the action signals; g_signal_new finds them by their
// offsets, so emitting "apply" calls the apply slot.
struct GstVordicOverlayClass {
  GstVideoFilterClass parent_class;
  gboolean (*apply)(GstVordicOverlay* self, guint64 running_time);
  gboolean (*fade_out)(GstVordicOverlay* self, gdouble seconds, guint64 running_time);
  gboolean (*remove)(GstVordicOverlay* self, gdouble seconds, guint64 running_time);
};

// Also defines gst_vordic_overlay_parent_class, through which Finalize and SinkEvent chain up.
G_DEFINE_TYPE(GstVordicOverlay, gst_vordic_overlay, GST_TYPE_VIDEO_FILTER)

namespace {

// An unchecked cast, valid because parent is the first member and the hooks are only given
// instances of this type.
GstVordicOverlay* Self(gpointer object) { return reinterpret_cast<GstVordicOverlay*>(object); }

// Fixed ids start at 1 because GObject reserves 0; title properties take ids from N_PROPS up, so
// id N_PROPS + 3 is g_titleParams[3].
enum { PROP_0, PROP_LOCATION, PROP_SESSION, PROP_TITLE_INDEX, PROP_IMAGE_ALPHA, PROP_ON_AIR, PROP_FIELDS, N_PROPS };
// g_properties[PROP_0] stays null, as g_object_class_install_properties expects of its first
// entry; the on-air spec is also handed to each element's core.
GParamSpec* g_properties[N_PROPS];

// Filled once in class_init, only read afterwards.
std::vector<TitleParam> g_titleParams;

// Names the element had before its title properties came from the table;
// each still sets and reads the property it names.
constexpr struct {
  // name is installed as an extra property; now must equal the ParamName of an installed title
  // property, or class_init skips the alias.
  const char* name;
  const char* now;
} kFormerNames[] = {{"mask-color", "mask"}};

// Fixed ids are handled here; every other id is a title property written into the core's record
// through WithProperties. PROP_ON_AIR is read-only, so it falls through to the invalid-id check.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  COverlayElement& core = *Self(object)->core;
  switch (id) {
    case PROP_LOCATION:
      core.SetLocation(g_value_get_string(value));
      return;
    case PROP_SESSION:
      core.SetSession(g_value_get_string(value));
      return;
    case PROP_TITLE_INDEX:
      core.SetTitleIndex(g_value_get_int(value));
      return;
    case PROP_IMAGE_ALPHA:
      core.SetImageAlpha(static_cast<vordic::ImageAlpha>(g_value_get_enum(value)));
      return;
    case PROP_FIELDS:
      core.SetFields(gst_value_get_structure(value));
      return;
    default:
      break;
  }
  // id < N_PROPS catches fixed ids the switch does not handle; past that check id - N_PROPS cannot
  // wrap, and the upper bound keeps the vector index in range.
  if (id < N_PROPS || id - N_PROPS >= g_titleParams.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const TitleParam& t = g_titleParams[id - N_PROPS];
  // An alias holds the same TitleParam as the property it names, so setting "mask-color" changes
  // the same record field as "mask".
  core.WithProperties([&](vordic::CSessionRecord& r) { SetTitleValue(t, value, r); });
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  COverlayElement& core = *Self(object)->core;
  switch (id) {
    case PROP_LOCATION:
      // g_value_set_string copies the text, so the pointer into the core's string is not kept.
      g_value_set_string(value, core.location().c_str());
      return;
    case PROP_SESSION:
      g_value_set_string(value, core.sessionFile().c_str());
      return;
    case PROP_TITLE_INDEX:
      g_value_set_int(value, core.titleIndex());
      return;
    case PROP_ON_AIR:
      g_value_set_boolean(value, core.onAir());
      return;
    case PROP_IMAGE_ALPHA:
      g_value_set_enum(value, static_cast<gint>(core.imageAlpha()));
      return;
    case PROP_FIELDS: {
      // A fresh structure named "fields" on each read, one string field per entry;
      // g_value_take_boxed hands it to the GValue, so it is not freed here.
      GstStructure* fields = gst_structure_new_empty("fields");
      for (const auto& [name, text] : core.fields()) {
        gst_structure_set(fields, name.c_str(), G_TYPE_STRING, text.c_str(), nullptr);
      }
      g_value_take_boxed(value, fields);
      return;
    }
    default:
      break;
  }
  if (id < N_PROPS || id - N_PROPS >= g_titleParams.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const TitleParam& t = g_titleParams[id - N_PROPS];
  core.WithProperties([&](const vordic::CSessionRecord& r) { GetTitleValue(t, r, value); });
}

// The core goes before chaining up, because the parent's finalize ends with the instance's memory
// freed.
void Finalize(GObject* object) {
  delete Self(object)->core;
  G_OBJECT_CLASS(gst_vordic_overlay_parent_class)->finalize(object);
}

// Asks the core to post its reports each time the element starts; starting never fails.
gboolean Start(GstBaseTransform* trans) {
  Self(trans)->core->PostReports();
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  Self(trans)->core->Stopped();
  // Buffers before the next caps are refused, not passed.
  gst_base_transform_set_passthrough(trans, FALSE);
  return TRUE;
}

// Orientation tags are serialized with the buffers, so they reach the engine
// on the streaming thread between frames, as its control calls must.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  // A new stream drops the orientation of the last one; a tag list without an orientation leaves
  // the current one in force.
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    Self(trans)->core->SetOrientation(nullptr);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar* orientation = nullptr;
    // The tag list stays owned by the event; only the string copied out of it is freed.
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
      Self(trans)->core->SetOrientation(orientation);
      g_free(orientation);
    }
  }
  // Chains up so the base class still handles and forwards every event, and returns its result.
  return GST_BASE_TRANSFORM_CLASS(gst_vordic_overlay_parent_class)->sink_event(trans, event);
}

// Only the input info matters because the frame is changed in place; a false return refuses the
// caps.
gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
  return Self(filter)->core->SetVideoFormat(in);
}

// Every buffer comes here first, also those that pass through. While nothing
// is on air and no fade runs the element is in passthrough, and a buffer
// shared with another branch (behind a tee) goes on without being copied; a
// buffer that is to be blended is made writable by the base class.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
  const GstSegment& segment = trans->segment;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // Outside the segment, or without a time, the buffer takes only the
  // actions meant for the next buffer.
  GstClockTime runningTime = GST_CLOCK_TIME_NONE;
  // Only a TIME segment can convert a timestamp; otherwise runningTime stays GST_CLOCK_TIME_NONE,
  // which the queue reads as having no running time.
  if (GST_CLOCK_TIME_IS_VALID(pts) && segment.format == GST_FORMAT_TIME) {
    runningTime = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
  }
  // BeforeFrame carries out the actions due at this running time and returns whether the frame
  // needs compositing; false means passthrough.
  const bool passthrough = !Self(trans)->core->BeforeFrame(runningTime);
  // Passthrough is set only when it changes.
  if (static_cast<bool>(gst_base_transform_is_passthrough(trans)) != passthrough) {
    gst_base_transform_set_passthrough(trans, passthrough);
  }
}

// Blends in place and never fails the flow.
GstFlowReturn TransformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame) {
  Self(filter)->core->Transform(frame);
  return GST_FLOW_OK;
}

// The action handlers only queue, returning whether the queue took the action; fade-out and remove
// differ only in the kind they queue.
gboolean ApplyAction(GstVordicOverlay* self, guint64 runningTime) { return self->core->QueueApply(runningTime); }

gboolean FadeOutAction(GstVordicOverlay* self, gdouble seconds, guint64 runningTime) {
  return self->core->QueueRemoval(TitleAction::Kind::FadeOut, seconds, runningTime);
}

gboolean RemoveAction(GstVordicOverlay* self, gdouble seconds, guint64 runningTime) {
  return self->core->QueueRemoval(TitleAction::Kind::Remove, seconds, runningTime);
}

// The three 4:2:0 planar formats, the same on both pads because the frame is changed in place.
#define VORDIC_OVERLAY_CAPS GST_VIDEO_CAPS_MAKE("{ I420, YV12, NV12 }")

GstStaticPadTemplate g_sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VORDIC_OVERLAY_CAPS));
GstStaticPadTemplate g_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(VORDIC_OVERLAY_CAPS));

}  // namespace

// Fixed properties are installed first with ids 1 to N_PROPS - 1, then the table's from N_PROPS,
// then the aliases; id - N_PROPS indexes g_titleParams only because each entry is pushed before
// its property is installed.
static void gst_vordic_overlay_class_init(GstVordicOverlayClass* klass) {
  GST_DEBUG_CATEGORY_INIT(vordic_overlay_debug, "vordicoverlay", 0, "Vordic Tavrin title overlay");
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;

  // A fresh record, read only for the defaults of the title properties and freed when class_init
  // returns.
  const auto defaults = std::make_unique<vordic::CSessionRecord>();
  g_properties[PROP_LOCATION] = g_param_spec_string(
      "location", "Title file",
      "The title the next apply puts on air (Targa, PNG, JPEG, ...), read when set; set before the first buffer it "
      "goes on air from that buffer",
      nullptr, kWritable);
  g_properties[PROP_SESSION] = g_param_spec_string(
      "session", "Session file",
      "A .qxs session: its properties replace these, and its title on air (or the one title-index names) becomes "
      "location",
      nullptr, kWritable);
  // -1 up to the last title a session can hold.
  g_properties[PROP_TITLE_INDEX] = g_param_spec_int(
      "title-index", "Title index", "Which of the session's titles becomes location (-1: the one it had on air)", -1,
      vordic::kMaxTitles - 1, -1, kWritable);
  g_properties[PROP_IMAGE_ALPHA] = g_param_spec_enum(
      "image-alpha", "Picture transparency",
      "Whether the transparency of a title that is not a Targa file counts (a Targa's alpha always does)",
      ImageAlphaType(), static_cast<gint>(vordic::ImageAlpha::Keep), kWritable);
  g_properties[PROP_FIELDS] = g_param_spec_boxed(
      "fields", "Template fields",
      "Text for the fields of a template title (an SVG file): a structure of strings by field name, e.g. "
      "fields, name=\"Anna Kowalski\", role=Mayor",
      GST_TYPE_STRUCTURE, kWritable);
  g_properties[PROP_ON_AIR] = g_param_spec_boolean("on-air", "On air", "Whether a title is on air", FALSE,
                                                   static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  // Installs the N_PROPS entries of g_properties; its null first entry stands for the reserved id
  // 0.
  g_object_class_install_properties(object, N_PROPS, g_properties);
  // The title properties as the table has them, those of the pages left out,
  // then the former names.
  for (const vordic::TitleProperty& p : vordic::TitleProperties()) {
    if (p.pagesOnly) continue;
    // A point yields two consecutive ids, x then y; every other kind yields one.
    for (int part = 0; part < p.parts(); ++part) {
      g_titleParams.push_back({&p, part});
      g_object_class_install_property(object, N_PROPS + static_cast<guint>(g_titleParams.size() - 1),
                                      TitleParamSpec(p, part, ParamName(p, part), *defaults));
      if (p.kind == vordic::PropertyKind::Choice) {
        // Lets documentation tools list the enum; ChoiceType returns the type already registered
        // for the spec.
        gst_type_mark_as_plugin_api(ChoiceType(p), static_cast<GstPluginAPIFlags>(0));
      }
    }
  }
  for (const auto& former : kFormerNames) {
    // Looks the target up by its GStreamer name; a former name whose target is not installed is
    // skipped without a warning.
    const auto now = std::find_if(g_titleParams.begin(), g_titleParams.end(),
                                  [&](const TitleParam& t) { return ParamName(*t.row, t.part) == former.now; });
    if (now == g_titleParams.end()) continue;
    const TitleParam t = *now;
    // A copy of the target's TitleParam under a new id, so both ids read and write the same row
    // and part; the aside ends its blurb.
    g_titleParams.push_back(t);
    g_object_class_install_property(
        object, N_PROPS + static_cast<guint>(g_titleParams.size() - 1),
        TitleParamSpec(*t.row, t.part, former.name, *defaults, std::string("; the former name of ") + former.now));
  }

  // Actions wait for the next buffer, or with a running time for the buffer
  // at that time; each returns whether it was taken.
  klass->apply = ApplyAction;
  klass->fade_out = FadeOutAction;
  klass->remove = RemoveAction;
  // G_SIGNAL_ACTION lets applications emit these with g_signal_emit_by_name; G_SIGNAL_RUN_LAST
  // runs the class slot in the last stage of emission.
  const auto action = static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  // apply takes a running time; fade-out and remove take seconds and then a running time, in the
  // order of their slots' parameters.
  g_signal_new("apply", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, apply), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_UINT64);
  g_signal_new("fade-out", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, fade_out), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_UINT64);
  g_signal_new("remove", G_TYPE_FROM_CLASS(klass), action, G_STRUCT_OFFSET(GstVordicOverlayClass, remove), nullptr,
               nullptr, nullptr, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_UINT64);

  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "Vordic Tavrin title overlay", "Filter/Effect/Video",
      "Blends a still title over I420, YV12 and NV12 video in place, with fade-in, fade-out and cross-fade",
      "Vordic Tavrin");
  gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
  gst_element_class_add_static_pad_template(element, &g_srcTemplate);
  // ImageAlphaType returns the type registered at the first call, so this does not register it
  // again.
  gst_type_mark_as_plugin_api(ImageAlphaType(), static_cast<GstPluginAPIFlags>(0));

  GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->start = Start;
  transform->stop = Stop;
  transform->before_transform = BeforeTransform;
  transform->sink_event = SinkEvent;
  // In passthrough the frame is not transformed: its actions already ran in before_transform.
  transform->transform_ip_on_passthrough = FALSE;
  GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);
  // set_info runs on each caps negotiation and transform_frame_ip on each frame that is not passed
  // through.
  filter->set_info = SetInfo;
  filter->transform_frame_ip = TransformFrameInPlace;
}

static void gst_vordic_overlay_init(GstVordicOverlay* self) {
  // One core for each instance, given the element and the on-air spec; Finalize deletes it.
  self->core = new COverlayElement(GST_ELEMENT(self), g_properties[PROP_ON_AIR]);
  // Compositing costs little, and a frame dropped for lateness would also
  // hold back a running fade.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}
