// A viewing session with a desktop server on the local network over TCP.
//
// connect_to_server (main thread) authenticates on `port`, then opens, in
// this order, the control connection, one or two video connections and,
// when the server offers the command channel, the command read and command
// write connections on `vport` (the server tells them apart by their order
// only), and the audio connection on `aport`. The controller then starts the
// session thread: a watchdog that ends the session after three select
// time-outs in a row (only without the command channel), a failed control
// read, a select failure, or a word on the session pipe.
//
// Each connection is read by exactly one thread. While another thread may
// be inside a call on a socket, the socket is only shut down; descriptors
// are closed at the next connect (the controller has joined every reader by
// then) and at destruction.
#ifndef VIEWER_CONTROL_MANAGER_LAN_H_
#define VIEWER_CONTROL_MANAGER_LAN_H_

#include <atomic>

#include "runtime/socket_stream.h"
#include "viewer/control_manager.h"

class control_manager_lan : public control_manager {
 public:
  control_manager_lan();
  // Halts and joins the session thread, then closes every connection.
  ~control_manager_lan() override;

  // 0 connected, 1..6 rejected by the server, 7 failed.
  connect_status connect_to_server(_server_info* server) override;
  // Keepalive on the control connection, for this and every later session.
  void set_keepalive(bool on) override { m_keepalive.store(on); }
  // Command-channel receiver thread: the length, or below 1 when the path
  // is lost (the session then ends with notification).
  int read_cmd_data(void* buffer, int length) override;
  // Session thread.
  int read_control_data(void* buffer, int length) override;
  // Decoder thread of the band: payload bytes; 0 for nothing this time (not
  // connected yet, an empty or oversized packet); -1 when the stream is lost.
  int read_video_data(int band, void* buffer, int capacity) override;
  // Audio thread: payload bytes; 0 for nothing this time (also a packet too
  // late for the picture); -1 when the stream is lost.
  int read_audio_data(void* buffer, int capacity) override;
  void send_control_msg(int kind, control_msg* msg, int length) override;
  int send_video_ack() override;
  bool is_lan_session() override { return true; }
  void abort(bool notify) override;
  int send_cmd_msg(const void* buffer, int length) override;

  // Shuts every connection down; the session thread runs it when it ends.
  void disconnect();

 protected:
  bool connect_auth(_server_info* server) override;
  void do_close(bool abort) override;
  connect_status do_auth() override { return do_lan_auth(); }
  connect_status do_lan_auth();
  bool connect_control() override;
  bool connect_video() override;
  bool connect_audio(audio_format* format) override;
  bool connect_cmd_channel(socket_stream* socket);

  void run() override;
  void on_halt(bool wait) override;

 private:
  struct connection_texts;
  // One connection to the session's address with the connect budget: tries
  // again a retry pause apart until the budget is spent.
  bool connect_with_budget(socket_stream* socket, int port, const connection_texts& texts);
  // The exchange after the authentication connection is up.
  connect_status exchange_auth();
  // Marks a connection lost and shuts it down (another thread may be in it).
  void cut(socket_stream* socket);
  bool is_live(const socket_stream& socket) const;
  void set_live(const socket_stream& socket, bool live);
  // Closes every descriptor; only when no other thread uses them.
  void release_sockets();
  int index_of(const socket_stream& socket) const;
  // Discards `size` payload bytes in pieces no larger than the buffer.
  bool discard(socket_stream* socket, uint32_t size, void* buffer, int capacity);
  void record_video_stats(int band, uint32_t stamp, bool stamped, uint32_t now, int size);

  std::atomic<bool> m_keepalive;
  bool m_auth_connected;

  static constexpr int kConnections = 7;
  socket_stream m_auth_socket;
  socket_stream m_control_socket;
  socket_stream m_video_sockets[2];
  socket_stream m_audio_socket;
  socket_stream m_cmd_read_socket;
  socket_stream m_cmd_write_socket;
  // A connection is live from its connect until it is cut or released.
  std::atomic<bool> m_live[kConnections];
};

#endif  // VIEWER_CONTROL_MANAGER_LAN_H_
