// Returns the fixed value 1 and takes no input or state.
int convert_value() { return 1; }
