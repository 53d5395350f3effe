// A qnp session of this process reaches a server qn process over QNoHTTP
// version 2 through nginx as a reverse proxy that buffers neither requests
// nor responses: the version probe, the long download and the uploads all
// pass it. (+ 1 2) evaluates and a 10 MB raw value comes back byte for
// byte; nginx's access log shows the transport's requests. nginx and the
// server listen on loopback ports only. Skipped when nginx is missing.
#include "host/proxy.h"
#include "host/qnohttp/client_v2.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/url/url.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_port(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    usleep(50000);
  }
  return false;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool nginx_installed() { return std::system("command -v nginx >/dev/null 2>&1") == 0; }

// A child process with its output in `log`.
pid_t spawn(const std::string& log, const char* program, const std::vector<std::string>& arguments) {
  pid_t child = fork();
  if (child == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program, argv.data());
    _exit(127);
  }
  return child;
}

void stop(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

// The server qn, and (unless through_nginx is false) nginx in front of it
// passing everything through as it comes, with the time-outs a long-lived
// download and upload need. port() is where clients connect.
class ReverseProxy {
 public:
  explicit ReverseProxy(const std::string& idle_limit = "1h", bool through_nginx = true) {
    char dir[] = "/tmp/qnohttp-nginx-XXXXXX";
    work_ = mkdtemp(dir);
    server_port_ = free_port();
    std::ofstream(work_ + "/server.qn")
        << "(Define SetAgent () (Arguments a u) (List \"agent\" a u))\n"
        << "(OpenInterpreter \"accept\" () (Port " << server_port_
        << ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))\n";
    server_ = spawn(work_ + "/server.out", KELDAR_QN_TOOL, {work_ + "/server.qn"});
    if (!through_nginx) {
      port_ = server_port_;
      ready_ = wait_port(server_port_);
      return;
    }
    port_ = free_port();
    std::ofstream(work_ + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nerror_log " << work_ << "/error.log info;\npid " << work_
        << "/nginx.pid;\nevents {}\nhttp {\n  access_log " << work_ << "/access.log;\n"
        << "  client_body_temp_path " << work_ << "/body;\n  proxy_temp_path " << work_ << "/proxy;\n"
        << "  fastcgi_temp_path " << work_ << "/fastcgi;\n  uwsgi_temp_path " << work_ << "/uwsgi;\n"
        << "  scgi_temp_path " << work_ << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
        // An upload declares 100,000,012 bytes.
        << "    client_max_body_size 0;\n"
        << "    location / {\n      proxy_pass http://127.0.0.1:" << server_port_ << ";\n"
        << "      proxy_http_version 1.1;\n      proxy_request_buffering off;\n      proxy_buffering off;\n"
        << "      proxy_read_timeout " << idle_limit << ";\n      proxy_send_timeout " << idle_limit << ";\n"
        << "      client_body_timeout " << idle_limit << ";\n      send_timeout " << idle_limit << ";\n    }\n  }\n}\n";
    nginx_ = spawn(work_ + "/nginx.out", "nginx", {"-p", work_, "-c", work_ + "/nginx.conf"});
    ready_ = wait_port(server_port_) && wait_port(port_);
  }
  ~ReverseProxy() {
    stop(nginx_);
    stop_server();
    std::system(("rm -rf " + work_).c_str());
  }
  bool ready() const { return ready_; }
  void stop_server() {
    stop(server_);
    server_ = -1;
  }
  int port() const { return port_; }
  std::string access_log() const { return read_text(work_ + "/access.log"); }
  std::string error_log() const { return read_text(work_ + "/error.log"); }

 private:
  std::string work_;
  int server_port_ = 0;
  int port_ = 0;
  pid_t server_ = -1;
  pid_t nginx_ = -1;
  bool ready_ = false;
};

TEST(QoHReverseProxy, Version2PassesNginxWithoutBuffering) {
  if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
  ReverseProxy proxy;
  ASSERT_TRUE(proxy.ready()) << proxy.error_log();
  interp_test::start(true);
  bool ran = interp_test::in_task([&] {
    set_proxy(kQNoHTTP, nullptr, 0);
    // "127.0.0.1" is always reached directly: written short it goes by
    // the proxy setting, over the transport to nginx.
    const auto port = static_cast<std::uint16_t>(proxy.port());
    int probes = QNoHTTP_probe_count();
    int id = open_session_qnp(1);
    url_t url{};
    std::string text = "qnp://127.1:" + std::to_string(port) + "/world/";
    get_url2(&url, to_l_string(std_cm, text.c_str()));
    qnp_request request;
    request.env = new_env(Env1);
    request.url = &url;
    request.agent = LIT("coord");
    request.method = LIT("Get");
    request.forms = eval_text_value(Env0, "(quote ((+ 1 2)))");
    EXPECT_EQ(printed(force(remote_session_qnp(id, request))), "3");
    // The probe passed nginx and found the server's version 2.
    EXPECT_EQ(QNoHTTP_server_version("127.1", port), 2);
    EXPECT_EQ(QNoHTTP_probe_count(), probes + 1);
    std::string bytes(10 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    request.forms = list(List(n_get_symbol("quote"), get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())),
                              kListEnd));
    qn_sexp* back = force(remote_session_qnp(id, request));
    ASSERT_EQ(get_type(back), SEXP_RAW) << printed(back).substr(0, 200);
    ASSERT_EQ(as_raw(back)->length, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(back)->data), bytes.size()), bytes);
    close_session_qnp(id);
    free_url(&url);
    set_proxy(kNoProxy, nullptr, 0);
  });
  ASSERT_TRUE(ran);
  // nginx logs a request when it ends; the download lives as long as the
  // server's session, which ends with the server.
  proxy.stop_server();
  const std::string authority = "http://127.1:" + std::to_string(proxy.port());
  std::string log;
  for (int attempt = 0; attempt < 100; ++attempt) {
    log = proxy.access_log();
    if (log.find("/cgi-bin/download.cgi") != std::string::npos) break;
    usleep(50000);
  }
  EXPECT_NE(log.find("\"GET " + authority + "/cgi-bin/download.cgi"), std::string::npos) << log;
  EXPECT_NE(log.find("\"POST " + authority + "/cgi-bin/upload.cgi"), std::string::npos) << log;
}

// nginx ends a transfer that stays idle past its limit (60 s unless set):
// the download first, then the upload. The client's stream fails with it,
// and the session's next request opens a new one (a new download) and is
// answered.
TEST(QoHReverseProxy, ATransferNginxEndsWhenIdleIsRenewedByTheNextRequest) {
  if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
  ReverseProxy proxy("1s");
  ASSERT_TRUE(proxy.ready()) << proxy.error_log();
  interp_test::start(true);
  bool ran = interp_test::in_task([&] {
    set_proxy(kQNoHTTP, nullptr, 0);
    const auto port = static_cast<std::uint16_t>(proxy.port());
    int id = open_session_qnp(1);
    url_t url{};
    std::string text = "qnp://127.1:" + std::to_string(port) + "/world/";
    get_url2(&url, to_l_string(std_cm, text.c_str()));
    qnp_request request;
    request.env = new_env(Env1);
    request.url = &url;
    request.agent = LIT("coord");
    request.method = LIT("Get");
    request.forms = eval_text_value(Env0, "(quote ((+ 1 2)))");
    EXPECT_EQ(printed(force(remote_session_qnp(id, request))), "3");
    sleep_sec(3);
    request.forms = eval_text_value(Env0, "(quote ((* 6 7)))");
    EXPECT_EQ(printed(force(remote_session_qnp(id, request))), "42");
    close_session_qnp(id);
    free_url(&url);
    set_proxy(kNoProxy, nullptr, 0);
  });
  ASSERT_TRUE(ran);
  proxy.stop_server();
  std::string log;
  int downloads = 0;
  for (int attempt = 0; attempt < 100 && downloads < 2; ++attempt) {
    usleep(50000);
    log = proxy.access_log();
    downloads = 0;
    for (std::size_t at = log.find("/cgi-bin/download.cgi"); at != std::string::npos;
         at = log.find("/cgi-bin/download.cgi", at + 1))
      ++downloads;
  }
  EXPECT_EQ(downloads, 2) << log;
}

// With an upload budget of 64 KB and room for 256 KB in the send buffer,
// a 10 MB value outruns the uploads: writers wait for the pump instead of
// growing the buffer or failing, and every byte arrives in order.
TEST(QoHReverseProxy, WritersWaitForRoomWhenTheSendBufferIsFull) {
  ReverseProxy server("1h", false);
  ASSERT_TRUE(server.ready());
  interp_test::start(true);
  bool ran = interp_test::in_task([&] {
    set_proxy(kQNoHTTP, nullptr, 0);
    const auto port = static_cast<std::uint16_t>(server.port());
    set_QNoHTTP_server_version("127.1", port, 2);
    set_QNoHTTP_upload_budget(64 * 1024);
    set_QNoHTTP_send_limit(256 * 1024);
    QNoHTTP_send_buffer_peak();
    int uploads = QNoHTTP_upload_count();
    int id = open_session_qnp(1);
    url_t url{};
    std::string text = "qnp://127.1:" + std::to_string(port) + "/world/";
    get_url2(&url, to_l_string(std_cm, text.c_str()));
    qnp_request request;
    request.env = new_env(Env1);
    request.url = &url;
    request.agent = LIT("coord");
    request.method = LIT("Get");
    std::string bytes(10 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    request.forms = list(List(n_get_symbol("quote"), get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())),
                              kListEnd));
    qn_sexp* back = force(remote_session_qnp(id, request));
    ASSERT_EQ(get_type(back), SEXP_RAW) << printed(back).substr(0, 200);
    ASSERT_EQ(as_raw(back)->length, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(back)->data), bytes.size()), bytes);
    // 10 MB in uploads of 64 KB, the buffer never above its room.
    EXPECT_GE(QNoHTTP_upload_count() - uploads, 160);
    std::int64_t peak = QNoHTTP_send_buffer_peak();
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, 256 * 1024);
    request.forms = eval_text_value(Env0, "(quote ((+ 1 2)))");
    EXPECT_EQ(printed(force(remote_session_qnp(id, request))), "3");
    close_session_qnp(id);
    free_url(&url);
    set_QNoHTTP_upload_budget(0);
    set_QNoHTTP_send_limit(0);
    set_proxy(kNoProxy, nullptr, 0);
  });
  ASSERT_TRUE(ran);
}

}  // namespace
