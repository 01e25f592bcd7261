// LeakSanitizer's built-in suppressions for the fuzzers that reach librsvg.
// Fontconfig, which Pango starts for the first text librsvg draws, keeps its
// configuration and font sets in memory that LeakSanitizer cannot follow (it
// is set up on a thread of Pango's). It is allocated once: decoding the same
// EMF with text 1, 20 or 100 times leaves the same 16-20 KB behind.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
