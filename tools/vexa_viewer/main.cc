/*
 * Runs the viewer by calling viewer_main and returning its result as the exit status.
 */
#include "viewer/ui_bridge.h"

int main() { return viewer_main(); }
