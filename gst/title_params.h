#pragma once
// The element's title properties as GObject properties: one for each part of
// a row of the table of title properties, with its name, range, default and
// enum type, and the moves between a GValue and a session record.

#include <gst/gst.h>

#include <string>

#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::gst {

inline constexpr auto kWritable =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

// One part of a row: a point has two (x and y), every other kind one.
struct TitleParam {
  const TitleProperty* row;
  int part;
};

// The GStreamer form of a row's key: '-' for '_', a point's parts as -x and -y.
std::string ParamName(const TitleProperty& p, int part);

// A choice's values as an enum, named after the row's key (corner:
// GstVordicOverlayCorner), its values' nicks the table's words.
GType ChoiceType(const TitleProperty& p);

// A part of a row as a property: its name, the row's name and help, range and
// the default of a fresh record. aside is added to the help.
GParamSpec* TitleParamSpec(const TitleProperty& p, int part, const std::string& name, const CSessionRecord& defaults,
                           const std::string& aside = "");

void SetTitleValue(const TitleParam& t, const GValue* value, CSessionRecord& r);
void GetTitleValue(const TitleParam& t, const CSessionRecord& r, GValue* value);

// The image-alpha property's enum.
GType ImageAlphaType();

}  // namespace vordic::gst
