// Always yields 1, with no parameters and nothing else read.
int platform_value() { return 1; }
