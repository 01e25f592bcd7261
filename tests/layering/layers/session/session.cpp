// Gives back 1 every call, independent of any input or state.
int session_value() { return 1; }
