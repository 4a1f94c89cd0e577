// The cloud module's console lines ("Logging in as ...", "#### Ping  Loop
// Started", ...). They go to standard error: in this program standard
// output is the UI bridge's channel and carries nothing else.
#ifndef CLOUD_CONSOLE_PRINT_H_
#define CLOUD_CONSOLE_PRINT_H_

void CloudConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // CLOUD_CONSOLE_PRINT_H_
