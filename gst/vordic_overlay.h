#pragma once
// vordicoverlay: a GstVideoFilter that puts titles on I420, YV12 and NV12
// video in place, driving the title engine of overlay/ with its fades and
// cross-fades.

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VORDIC_OVERLAY (gst_vordic_overlay_get_type())
GType gst_vordic_overlay_get_type(void);

G_END_DECLS
