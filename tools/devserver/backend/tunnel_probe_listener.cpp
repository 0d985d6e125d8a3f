/*
 * Opens a set of loopback TLS listeners and answers them all from one background thread. The
 * constructor binds the sockets, creates a wake-up pipe and only then starts the thread, which
 * polls the pipe and the sockets together and handles one connection at a time. The socket list
 * does not change while the thread runs, so it needs no lock. The destructor writes to the pipe,
 * joins the thread and closes the descriptors, in that order.
 */
#include "tunnel_probe_listener.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace tovrin::devbackend {

namespace {

// A probe that stalls mid-handshake must not hold the other listeners up for long.
constexpr int kHandshakeTimeoutSeconds = 2;
// Picks "h2" from the client's ALPN list (length-prefixed names), as an HTTP/2 server would.
int selectHttp2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                unsigned int inLength, void*) {
  for (unsigned int i = 0; i < inLength;) {
    const unsigned int length = in[i];
    // Stops at an entry that claims more bytes than the list has left, so the reads below stay
    // inside it. With "http/1.1" first, i goes from 0 to 9, where the next length byte is.
    if (i + 1 + length > inLength) break;
    if (length == 2 && in[i + 1] == 'h' && in[i + 2] == '2') {
      *out = in + i + 1;
      *outLength = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + length;
  }
  // Without "h2" in the list the handshake still goes on, just with no protocol agreed.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// Defined here so that the header needs no OpenSSL. As a member it outlives the destructor's body,
// so the context is freed after the thread has been joined; it is also freed when the constructor
// throws.
struct TunnelProbeListener::TlsContext {
  SSL_CTX* context = nullptr;
  ~TlsContext() { SSL_CTX_free(context); }
};

TunnelProbeListener::TunnelProbeListener(const SelfSignedCertificate& certificate, int count)
    : tls_(std::make_unique<TlsContext>()) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (!tls_->context || SSL_CTX_use_certificate(tls_->context, static_cast<X509*>(certificate.x509())) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->context, static_cast<EVP_PKEY*>(certificate.privateKey())) != 1) {
    throw std::runtime_error("cannot set up TLS for the tunnel probe listeners");
  }
  SSL_CTX_set_alpn_select_cb(tls_->context, selectHttp2, nullptr);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves the port at 0, so the kernel picks a free one at bind and getsockname
    // writes it back into the same structure. The tests run in order and stop at the first
    // failure.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // The failing socket is not in sockets_ yet and is closed separately. The earlier ones must
      // be closed by hand too, since the destructor will not run.
      if (fd >= 0) ::close(fd);
      for (int open : sockets_) ::close(open);
      throw std::runtime_error("cannot bind a tunnel probe listener on 127.0.0.1");
    }
    sockets_.push_back(fd);
    ports_.push_back(ntohs(address.sin_port));
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    for (int open : sockets_) ::close(open);
    throw std::runtime_error("cannot make the tunnel probe listeners' wake-up pipe");
  }
  // Started last, because run() reads the pipe and the sockets at once.
  thread_ = std::thread([this] { run(); });
}

TunnelProbeListener::~TunnelProbeListener() {
  const char stop = 1;
  [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
  // The thread must be gone before the sockets and the pipe it polls are closed.
  if (thread_.joinable()) thread_.join();
  for (int fd : sockets_) ::close(fd);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TunnelProbeListener::run() {
  std::vector<pollfd> watched;
  // Slot 0 is the wake-up pipe; the listeners follow from 1.
  watched.push_back({wake_[0], POLLIN, 0});
  for (int fd : sockets_) watched.push_back({fd, POLLIN, 0});
  while (true) {
    // No timeout: the thread sleeps until something happens. An interrupted poll is simply tried
    // again.
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    // Checked before the listeners, so a stop wins over connections that are waiting.
    if (watched[0].revents) return;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents & POLLIN) serve(watched[i].fd);
    }
  }
}

void TunnelProbeListener::serve(int listener) {
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  // Set before SSL_accept, so each blocking read or write of the handshake gives up after 2
  // seconds.
  timeval timeout{kHandshakeTimeoutSeconds, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(tls_->context);
  if (ssl) {
    SSL_set_fd(ssl, connection);
    // The closing alert is sent only after a completed handshake; the peer's own is not awaited. A
    // failed handshake just ends the connection.
    if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
    // SSL_set_fd does not hand over the descriptor, so freeing the session leaves the socket to be
    // closed separately.
    SSL_free(ssl);
  }
  ::close(connection);
}

}  // namespace tovrin::devbackend
