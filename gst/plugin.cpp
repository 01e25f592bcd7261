// libgstvordic: the plugin that holds vordicoverlay.

#include <gst/gst.h>

#include "gst/vordic_overlay.h"

namespace {

// Registers vordicoverlay at GST_RANK_NONE, so autoplugging never picks it and it is made only by
// name; returns whether registration succeeded.
gboolean InitPlugin(GstPlugin* plugin) {
  return gst_element_register(plugin, "vordicoverlay", GST_RANK_NONE, GST_TYPE_VORDIC_OVERLAY);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vordic, "Titles over video with the Vordic Tavrin title engine",
                  InitPlugin, VT_VERSION, "Proprietary", "Vordic Tavrin", "Vordic Tavrin")
