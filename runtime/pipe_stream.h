// One pipe whose 4-byte words wake a thread that sleeps in select. What a
// word means belongs to the pipe's owner. The pipe is left blocking.
#ifndef RUNTIME_PIPE_STREAM_H_
#define RUNTIME_PIPE_STREAM_H_

class pipe_stream {
 public:
  pipe_stream();
  virtual ~pipe_stream();
  pipe_stream(const pipe_stream&) = delete;
  pipe_stream& operator=(const pipe_stream&) = delete;

  // 0 on success, -1 when the pipe cannot be created. Ends still open from
  // an earlier open are closed first.
  int open();
  int read_fd() const { return m_read_fd; }
  int write_fd() const { return m_write_fd; }
  // Bytes written (4), 0 when the write would block, negative on any other
  // failure.
  int write(int word);
  // Bytes read (4 for a whole word), 0 when the read would block or at end
  // of file, negative on any other failure.
  int read(int* word);
  // Each closes its end(s) once; closing again does nothing.
  void close();
  void close_read();
  void close_write();

 private:
  int m_read_fd;
  int m_write_fd;
};

#endif  // RUNTIME_PIPE_STREAM_H_
