/*
 * Test helper that wires a pattern source into the overlay filter and on into a YV12 frame sink
 * whose callback receives each frame, leaving the graph connected but not running. Connection
 * results are checked with EXPECT_EQ, so a failed link is reported but the constructor still
 * finishes. The destructor stops the graph and releases it.
 */
#pragma once
// Pattern source -> overlay filter -> frame sink, connected and ready to run.

#include <gtest/gtest.h>

#include "overlay/overlay_filter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/frame_sink.h"
#include "tests/support/test_filters.h"

namespace vordic::test {

class OverlayGraph {
 public:
  OverlayGraph(const PatternOptions& pattern, CFrameSink::Callback onFrame) {
    HRESULT hr = S_OK;
    overlay = static_cast<COverlayFilter*>(COverlayFilter::CreateInstance(nullptr, &hr));
    source = new CPatternSource(pattern);
    auto* sink = new CFrameSink(MEDIASUBTYPE_YV12, std::move(onFrame));
    graph = new CFilterGraph();
    // The graph is the only object given an explicit reference here; the Release in the destructor
    // balances it.
    graph->AddRef();
    graph->AddFilter(source, u"source");
    graph->AddFilter(overlay, u"overlay");
    graph->AddFilter(sink, u"sink");
    EXPECT_EQ(graph->ConnectFilters(source, overlay), S_OK);
    EXPECT_EQ(graph->ConnectFilters(overlay, sink), S_OK);
  }
  ~OverlayGraph() {
    // Stopping before Release halts any streaming still in progress while the graph is still
    // referenced.
    graph->Stop();
    graph->Release();
  }
  OverlayGraph(const OverlayGraph&) = delete;
  OverlayGraph& operator=(const OverlayGraph&) = delete;

  CFilterGraph* graph;
  COverlayFilter* overlay;  // held by the graph
  CPatternSource* source;
};

}  // namespace vordic::test
