// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// HTTP responses.
#include "tools/fuzz_replay/fuzz_replay.h"

int main(int argc, char** argv) {
  return FuzzReplayMain(
      argc, argv,
      {
          "\x10HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
          "\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
          "\x40HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 302 Found\r\nLocation: "
          "http://h/\r\n\r\n",
      },
      {"\r\n", "\n", ":", " ", "0", "ffffffff", "chunked", "Content-Length: ",
       "-1", ""},
      12345);
}
