// Returns the constant 1, using no arguments and no shared state.
int host_value() { return 1; }
