/* A library without registration entry points. */
int tonvik_component_none_marker(void) { return 42; }
