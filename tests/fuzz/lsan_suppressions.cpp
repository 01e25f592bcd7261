// LeakSanitizer's built-in suppressions for the fuzzers that reach librsvg.
// Fontconfig, which Pango starts for the first text librsvg draws, keeps its
// configuration and font sets in memory that LeakSanitizer cannot follow (it
// is set up on a thread of Pango's). It is allocated once: decoding the same
// EMF with text 1, 20 or 100 times leaves the same 16-20 KB behind.
//
// Pango's Cairo fonts lose a Cairo scaled font (about 650 bytes) for each new
// font drawn under a transform that enlarges it some 80 times or more; plain
// librsvg does the same with no code of ours around it. Cairo is built without
// frame pointers, so only the slow unwinder sees that the allocation comes
// from cairo_scaled_font_create; with it, the suppression names that call
// alone and a Cairo object our own code fails to free is still reported.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:cairo_scaled_font_create\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
