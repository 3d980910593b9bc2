// The local solve service under hostile load, on loopback, measured from
// outside the process:
//
//   service_load bombs     four decompression bombs (each 500 MiB of
//                          decoded model) sent at once, first to the
//                          built-in backend, then to a solver command: the
//                          service's peak resident memory beside its
//                          resident memory at rest, and every answer.
//   service_load lockout   200 idle and 50 dripping connections held open
//                          (reopened when the service closes them) while
//                          the real client solves a model, twice: at once
//                          and half a minute later. Listens on
//                          127.0.0.1:8080, the client's built-in address:
//                          run it under flock /tmp/port8080.lock.
//   service_load flood     the real client's time to solve a model with
//                          nl-solve: alone, then beside 2,500 and 4,600
//                          idle connections opened at once from many
//                          loopback addresses, then beside 2,500 reopened
//                          as the service closes them, then 2,500 from one
//                          address; one table. Listens on 127.0.0.1:8080:
//                          run it under flock /tmp/port8080.lock.
//   service_load flood-raw the same with a raw TLS peer that retries as the
//                          client does, on a port of its own (no lock).
//   service_load slurm     the same solves through a local service and
//                          each Slurm mode's, in turn, in one table: the
//                          latency Slurm adds to a small model's job
//                          (median and worst of 20), and the time of 40
//                          one-second solves through two local slots and
//                          through the two one-CPU nodes of the cluster that
//                          SLURM_CONF names (without it, a cluster of
//                          scripts/slurm-cluster.sh started for the run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string Client = SOLVE_CLIENT_PATH;
// SOLVE_LOAD_SERVICE names another solve-service to load (an older build,
// to compare); its serve must take the options a mode passes.
const std::string ServiceProgram =
    std::getenv("SOLVE_LOAD_SERVICE") ? std::getenv("SOLVE_LOAD_SERVICE") : SOLVE_SERVICE_PATH;
const std::string Token = SOLVE_BENCH_READY_TOKEN;
constexpr std::size_t BombModelBytes = 500u * 1024 * 1024;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct RunningService {
  pid_t pid = -1;
  int port = 0;
};

// solve-service serve STATE on the port (0: any), its log in LOG.
RunningService start_service(const std::string& state, int port, const std::vector<std::string>& extra,
                      const std::string& log) {
  int out[2];
  if (pipe(out) != 0) return {};
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    std::vector<std::string> args{ServiceProgram, "serve", state, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  RunningService service{pid, 0};
  std::size_t colon = line.rfind(':');
  if (line.rfind("listening on", 0) == 0 && colon != std::string::npos) {
    service.port = std::atoi(line.c_str() + colon + 1);
  }
  return service;
}

void stop_service(RunningService& service) {
  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM).
long status_kib(pid_t pid, const char* field) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

std::string md5_hex(const std::string& data) {
  unsigned char digest[16];
  std::size_t length = 0;
  EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &length);
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string compress_once(const std::string& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &length,
           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  out.resize(length);
  return out;
}

// head + `fill` repeated to BombModelBytes + tail, compressed twice; the
// first pass is made in pieces so the bench never holds the model itself.
std::string make_bomb(const std::string& head, char fill, const std::string& tail) {
  z_stream stream{};
  deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  std::string once;
  const std::string piece(1024 * 1024, fill);
  std::vector<char> buffer(1 << 16);
  auto feed = [&](const std::string& data, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      once.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (std::size_t done = 0; done < BombModelBytes; done += piece.size()) feed(piece, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  return compress_once(once);
}

// source: the loopback address to connect from ("" for the system's choice),
// so that one process can be many peers.
int connect_tcp(int port, const std::string& source = "") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

struct Tls {
  int fd = -1;
  SSL* ssl = nullptr;
};

// A TLS connection that does not check the certificate: the load is what counts here.
Tls connect_tls(SSL_CTX* ctx, int port) {
  Tls tls;
  tls.fd = connect_tcp(port);
  if (tls.fd < 0) return tls;
  tls.ssl = SSL_new(ctx);
  SSL_set_fd(tls.ssl, tls.fd);
  if (SSL_connect(tls.ssl) != 1) {
    SSL_free(tls.ssl);
    tls.ssl = nullptr;
  }
  return tls;
}

void close_tls(Tls& tls) {
  if (tls.ssl != nullptr) SSL_free(tls.ssl);
  if (tls.fd >= 0) close(tls.fd);
  tls = Tls{};
}

std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

bool send_all(SSL* ssl, const std::string& data) {
  for (std::size_t at = 0; at < data.size(); at += 16384) {
    std::string chunk = data.substr(at, 16384);
    if (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) <= 0) return false;
  }
  return true;
}

std::string read_some(SSL* ssl, std::size_t max) {
  std::string buffer(max, '\0');
  int got = SSL_read(ssl, buffer.data(), static_cast<int>(max));
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

// The exchange of one job on a connection whose handshake is done; the job
// header the service answers with ("" when none). Closes the connection.
std::string exchange_job(Tls& tls, const std::string& key, const std::string& packed) {
  std::string header;
  if (send_all(tls.ssl, Token) && read_some(tls.ssl, 256) == Token &&
      send_all(tls.ssl, padded("0.1.0", 16)) && read_some(tls.ssl, 8)[0] == '0' &&
      send_all(tls.ssl, key) && read_some(tls.ssl, 8)[0] == '0') {
    read_some(tls.ssl, 16);
    if (send_all(tls.ssl, md5_hex(packed)) && send_all(tls.ssl, packed)) {
      header = read_some(tls.ssl, 20);
      header = header.substr(0, header.find('\0'));
      read_some(tls.ssl, 32);
      while (!read_some(tls.ssl, 16384).empty()) {
      }
    }
  }
  close_tls(tls);
  return header;
}

// One whole job; the job header the service answers with ("" when none).
std::string run_job(SSL_CTX* ctx, int port, const std::string& key, const std::string& packed) {
  Tls tls = connect_tls(ctx, port);
  if (tls.ssl == nullptr) return "";
  return exchange_job(tls, key, packed);
}

// A fresh state directory with a demo account of many solves; its key.
std::string make_state(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string state = dir + "/state";
  std::string command = ServiceProgram + " init " + state + " > " + dir + "/init.log";
  if (std::system(command.c_str()) != 0) return "";
  std::string key = read_file(state + "/demo.key").substr(0, 64);
  std::ofstream(state + "/accounts") << key << " 100000\n";
  return key;
}

int run_bombs() {
  const std::string dir = (std::filesystem::temp_directory_path() / "service_load").string();
  const std::string key = make_state(dir);
  if (key.empty()) return 1;
  std::printf("building the bombs (two passes over 500 MiB each)...\n");
  const std::string bad_header =
      make_bomb("g3 1 1 0 # ", 'x', "\n 1 1 1 0 0\n 0 0\n 0 0\n 0 0 0\n");
  const std::string good_header = make_bomb("g3 1 1 0\n 1 1 1 0 0\n 0 0\n 0 0\n 0 0 0\n", ' ', "\n");
  std::printf("bomb sizes: %zu and %zu bytes, each decoding to %zu MiB\n\n", bad_header.size(),
              good_header.size(), BombModelBytes >> 20);
  const std::string solver = dir + "/solver.sh";
  std::ofstream(solver) << "#!/bin/sh\necho 'solved nothing' > stub.sol\n";
  std::filesystem::permissions(solver, std::filesystem::perms::owner_all);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  struct Round {
    const char* name;
    std::vector<std::string> extra;
    const std::string* bomb;
  } rounds[] = {
      {"built-in backend, 500 MiB header line", {}, &bad_header},
      {"solver command, 500 MiB model to the scratch file", {"--solver", solver}, &good_header},
  };
  int failures = 0;
  std::printf("%-52s %9s %9s %7s %s\n", "round", "rest MiB", "peak MiB", "secs", "answers");
  for (const Round& round : rounds) {
    RunningService service = start_service(dir + "/state", 0, round.extra, dir + "/service.log");
    if (service.port == 0) return 1;
    long rest = status_kib(service.pid, "VmRSS:");
    std::vector<std::string> headers(4);
    std::vector<std::thread> clients;
    auto start = std::chrono::steady_clock::now();
    for (std::string& header : headers) {
      clients.emplace_back([&, bomb = round.bomb] { header = run_job(ctx, service.port, key, *bomb); });
    }
    for (std::thread& client : clients) client.join();
    double seconds = seconds_since(start);
    long peak = status_kib(service.pid, "VmHWM:");
    std::string answers;
    for (const std::string& header : headers) {
      answers += (header.empty() ? "(none)" : header) + "; ";
      if (header.empty()) ++failures;
    }
    std::printf("%-52s %9.1f %9.1f %7.1f %s\n", round.name, rest / 1024.0, peak / 1024.0, seconds,
                answers.c_str());
    stop_service(service);
  }
  SSL_CTX_free(ctx);
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

// Connections that hold the service's attention without ever finishing
// an exchange, kept open: each one the service closes is opened again.
struct Attack {
  int port = 0;
  SSL_CTX* ctx = nullptr;
  std::vector<int> idle;       // TCP only, nothing sent
  std::vector<int> dripping;   // TCP, one byte of a handshake every 20 s
  std::vector<Tls> token_drip; // TLS done, one byte of the token every 20 s
  std::atomic<bool> stop{false};
  std::atomic<int> reopened{0};
};

bool closed(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return false;
  char buffer[4096];
  ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN);
}

// The i-th of many peers: 127.0.1.1 to 127.0.100.250, ten connections each,
// so that the service's cap per address is not what stops them.
std::string peer_source(std::size_t i) {
  std::size_t peer = i / 10;
  return "127.0." + std::to_string(1 + peer / 250) + "." + std::to_string(1 + peer % 250);
}

void hold(Attack& attack) {
  auto last_drip = std::chrono::steady_clock::now();
  while (!attack.stop) {
    for (std::size_t i = 0; i < attack.idle.size(); ++i) {
      int& fd = attack.idle[i];
      if (fd < 0 || closed(fd)) {
        if (fd >= 0) close(fd);
        fd = connect_tcp(attack.port, peer_source(i));
        ++attack.reopened;
      }
    }
    for (std::size_t i = 0; i < attack.dripping.size(); ++i) {
      int& fd = attack.dripping[i];
      if (fd < 0 || closed(fd)) {
        if (fd >= 0) close(fd);
        fd = connect_tcp(attack.port, peer_source(attack.idle.size() + i));
        ++attack.reopened;
      }
    }
    for (Tls& tls : attack.token_drip) {
      if (tls.fd < 0 || tls.ssl == nullptr || closed(tls.fd)) {
        close_tls(tls);
        tls = connect_tls(attack.ctx, attack.port);
        ++attack.reopened;
      }
    }
    if (seconds_since(last_drip) >= 20) {
      last_drip = std::chrono::steady_clock::now();
      const char record_type = 0x16;
      for (int fd : attack.dripping) {
        if (fd >= 0) send(fd, &record_type, 1, MSG_NOSIGNAL);
      }
      for (Tls& tls : attack.token_drip) {
        if (tls.ssl != nullptr) SSL_write(tls.ssl, Token.data(), 1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

struct ClientRun {
  int status = -1;
  double seconds = 0;
  bool restarted = false;
};

ClientRun run_client(const std::string& model, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  std::string command = Client + " " + model + " > " + out + " 2>&1";
  int status = std::system(command.c_str());
  ClientRun run;
  run.seconds = seconds_since(start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.restarted = read_file(out).find("Restarting") != std::string::npos;
  return run;
}

int run_lockout() {
  const std::string dir = (std::filesystem::temp_directory_path() / "service_load").string();
  const std::string key = make_state(dir);
  if (key.empty()) return 1;
  RunningService service = start_service(dir + "/state", 8080, {}, dir + "/service.log");
  if (service.port != 8080) {
    std::fprintf(stderr, "the service did not listen on 127.0.0.1:8080 (is it taken?)\n");
    return 1;
  }
  setenv("SOLVE_API_KEY", key.c_str(), 1);
  setenv("SSL_CERT_FILE", (dir + "/state/ca.pem").c_str(), 1);
  const std::string model = dir + "/model.nl";
  std::filesystem::copy_file(SOLVE_BENCH_MODEL, model);

  Attack attack;
  attack.port = 8080;
  attack.ctx = SSL_CTX_new(TLS_client_method());
  attack.idle.assign(200, -1);
  attack.dripping.assign(25, -1);
  attack.token_drip.resize(25);
  auto start = std::chrono::steady_clock::now();
  std::thread holder(hold, std::ref(attack));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int failures = 0;
  std::printf("%-26s %7s %8s %10s %9s %9s\n", "client run", "status", "seconds",
              "first try", "reopened", "svc MiB");
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // By now the first deadlines have passed and the attack has reopened
      // what the service closed.
      std::this_thread::sleep_for(std::chrono::seconds(28));
    }
    ClientRun run = run_client(model, dir + "/client.out");
    bool ok = run.status == 0 && !run.restarted;
    if (!ok) ++failures;
    // The first opening of each of the 250 is not a reopening.
    std::printf("%-26s %7d %8.2f %10s %9d %9.1f\n",
                round == 0 ? "at once (2 s in)" : "later (30 s in)", run.status, run.seconds,
                run.restarted ? "no" : "yes", attack.reopened.load() - 250,
                status_kib(service.pid, "VmRSS:") / 1024.0);
  }
  std::printf("\nheld open: 200 idle, 25 dripping a handshake, 25 dripping the token, "
              "for %.0f s\n", seconds_since(start));
  attack.stop = true;
  holder.join();
  stop_service(service);
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

// Idle TCP connections, nothing sent, from many peers (or from one).
struct Flood {
  int port = 8080;
  std::vector<int> fds;
  bool one_address = false;
  bool reopen = false;
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
};

std::string flood_source(const Flood& flood, std::size_t i) {
  return flood.one_address ? "127.0.0.2" : peer_source(i);
}

void open_flood(Flood& flood, std::size_t count) {
  flood.fds.assign(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    flood.fds[i] = connect_tcp(flood.port, flood_source(flood, i));
    if (flood.fds[i] >= 0) ++flood.opened;
  }
}

// Reopens each connection the service closed, until stop.
void keep_flood(Flood& flood) {
  while (!flood.stop) {
    for (std::size_t i = 0; i < flood.fds.size(); ++i) {
      int& fd = flood.fds[i];
      if (fd >= 0 && !closed(fd)) continue;
      if (fd >= 0) close(fd);
      fd = connect_tcp(flood.port, flood_source(flood, i));
      if (fd >= 0) ++flood.opened;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void close_flood(Flood& flood) {
  for (int& fd : flood.fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int count_restarts(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("Restarting"); at != std::string::npos;
       at = text.find("Restarting", at + 1)) {
    ++count;
  }
  return count;
}

// The honest peer of flood-raw: whole jobs over TLS in the client's way,
// up to 7 attempts 10 s apart, each handshake given 30 s; the attempts made.
int raw_client_job(SSL_CTX* ctx, int port, const std::string& key, const std::string& packed,
                   bool* solved) {
  for (int attempt = 1; attempt <= 7; ++attempt) {
    Tls tls;
    tls.fd = connect_tcp(port);
    if (tls.fd >= 0) {
      timeval limit{30, 0};
      setsockopt(tls.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      tls.ssl = SSL_new(ctx);
      SSL_set_fd(tls.ssl, tls.fd);
      if (SSL_connect(tls.ssl) == 1) {
        timeval none{0, 0};
        setsockopt(tls.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        *solved = !exchange_job(tls, key, packed).empty();
        return attempt;
      }
      close_tls(tls);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  *solved = false;
  return 7;
}

// raw: the honest peer is raw_client_job on a port of its own, not the real
// client on 127.0.0.1:8080.
int run_flood(bool raw) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           (raw ? "service_load_raw" : "service_load")).string();
  const std::string key = make_state(dir);
  if (key.empty()) return 1;
  std::vector<std::string> extra;
  if (!std::string(SOLVE_BENCH_SOLVER).empty()) extra = {"--solver", SOLVE_BENCH_SOLVER};
  const int port = raw ? 0 : 8080;
  RunningService service = start_service(dir + "/state", port, extra, dir + "/service.log");
  if (service.port == 0 || (!raw && service.port != 8080)) {
    std::fprintf(stderr, "the service did not listen on 127.0.0.1:8080 (is it taken?)\n");
    return 1;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const std::string packed = compress_once(compress_once(read_file(SOLVE_BENCH_MODEL)));
  setenv("SOLVE_API_KEY", key.c_str(), 1);
  setenv("SSL_CERT_FILE", (dir + "/state/ca.pem").c_str(), 1);
  const std::string model = dir + "/model.nl";
  std::filesystem::copy_file(SOLVE_BENCH_MODEL, model);
  const struct {
    const char* name;
    std::size_t idle;
    bool reopen;
    bool one_address;
  } cases[] = {
      {"no flood", 0, false, false},
      {"2500 idle, many addresses", 2500, false, false},
      {"4600 idle, many addresses", 4600, false, false},
      {"2500 idle, reopened", 2500, true, false},
      {"2500 idle, one address", 2500, false, true},
  };
  int failures = 0;
  std::printf("%-28s %6s %8s %9s %8s\n", "case", "status", "seconds", "restarts", "opened");
  for (const auto& c : cases) {
    Flood flood;
    flood.port = service.port;
    flood.reopen = c.reopen;
    flood.one_address = c.one_address;
    open_flood(flood, c.idle);
    std::thread keeper;
    if (c.reopen) keeper = std::thread(keep_flood, std::ref(flood));
    ClientRun run;
    int restarts = 0;
    if (raw) {
      auto start = std::chrono::steady_clock::now();
      bool solved = false;
      restarts = raw_client_job(ctx, service.port, key, packed, &solved) - 1;
      run.seconds = seconds_since(start);
      run.status = solved ? 0 : 1;
    } else {
      run = run_client(model, dir + "/client.out");
      restarts = count_restarts(read_file(dir + "/client.out"));
    }
    flood.stop = true;
    if (keeper.joinable()) keeper.join();
    if (run.status != 0) ++failures;
    std::printf("%-28s %6d %8.2f %9d %8d\n", c.name, run.status, run.seconds, restarts,
                flood.opened.load());
    std::fflush(stdout);
    close_flood(flood);
    // The service's handshake deadline ends what it still holds of this case.
    std::this_thread::sleep_for(std::chrono::seconds(11));
  }
  SSL_CTX_free(ctx);
  stop_service(service);
  std::printf("\ndrops the service logged:\n");
  std::istringstream log(read_file(dir + "/service.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("dropped") != std::string::npos) std::printf("  %s\n", line.c_str());
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

}  // namespace

// --- Slurm against local solves ---------------------------------------------

const std::string Solver = SOLVE_BENCH_SOLVER;
const std::string Corpus = SOLVE_BENCH_CORPUS;
const std::string ClusterScript = SOLVE_BENCH_SLURM_SCRIPT;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the jobs on `clients` threads at once; the whole time, or -1 when a
// job got no "solved" answer.
double run_batch(SSL_CTX* ctx, int port, const std::string& key, const std::string& packed,
                 int jobs, int clients) {
  std::atomic<int> next{0}, failed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (next++ < jobs) {
        if (run_job(ctx, port, key, packed).find("solved") == std::string::npos) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed == 0 ? seconds_since(start) : -1;
}

// One way of running the solves, its service and its numbers.
struct Mode {
  const char* name;
  std::vector<std::string> options;  // after serve STATE --port P
  bool local = false;                // two local slots, not Slurm's nodes
  RunningService service;
  std::string key;
  std::vector<double> latencies;     // one small job at a time
  std::vector<double> batches;       // the 40 one-second solves, each round
};

// The modes side by side, the latency added to local and the throughput
// against local's, with the goals.
void print_table(const std::vector<Mode>& modes, int samples, int jobs) {
  const Mode& local = modes.front();
  std::printf("\n%-7s | hs015 x %d, one at a time (s)      | aug2dcqp x %d on two slots or nodes (s)\n",
              "mode", samples, jobs);
  std::printf("%-7s | %6s %6s %12s %12s | %6s %6s %7s %7s\n", "", "median", "worst", "added med.",
              "added worst", "round1", "round2", "ratio1", "ratio2");
  for (const Mode& mode : modes) {
    std::vector<double> added;
    for (std::size_t i = 0; i < mode.latencies.size(); ++i) {
      added.push_back(mode.latencies[i] - local.latencies[i]);
    }
    std::printf("%-7s | %6.3f %6.3f %12.3f %12.3f | %6.1f %6.1f %7.2f %7.2f\n", mode.name,
                median(mode.latencies),
                *std::max_element(mode.latencies.begin(), mode.latencies.end()), median(added),
                *std::max_element(added.begin(), added.end()), mode.batches[0], mode.batches[1],
                mode.batches[0] / local.batches[0], mode.batches[1] / local.batches[1]);
  }
  std::printf("goals: added median <= 0.3 s, ratio <= 1.2\n");
}

int run_slurm() {
  const std::string dir = (std::filesystem::temp_directory_path() / "service_load_slurm").string();
  std::filesystem::remove_all(dir);
  bool own_cluster = std::getenv("SLURM_CONF") == nullptr;
  std::string cluster = dir + "/cluster";
  if (own_cluster) {
    std::filesystem::create_directories(cluster);
    std::string up = "bash " + ClusterScript + " start " + cluster;
    if (std::system(up.c_str()) != 0) return 1;
    setenv("SLURM_CONF", (cluster + "/slurm.conf").c_str(), 1);
  }
  // The one-second model: aug2dcqp, cut at eight iterations.
  const std::vector<std::string> solver = {"--solver", Solver, "print_level=0", "max_iter=8",
                                           "mu_strategy=monotone"};
  std::vector<Mode> modes = {
      {"local", {}, true, {}, "", {}, {}},
      {"batch", {"--slurm", "--slurm-batch", "--slurm-spool", dir + "/batch/spool"}, false, {},
       "", {}, {}},
      // Released within a second of its last solve, so that its holders do
      // not keep the nodes from the batch jobs measured in turn.
      {"held", {"--slurm", "--slurm-idle-release", "1", "--slurm-spool", dir + "/held/spool"},
       false, {}, "", {}, {}},
  };
  int status = 0;
  for (Mode& mode : modes) {
    const std::string base = dir + "/" + mode.name;
    mode.key = make_state(base);
    std::filesystem::create_directories(base + "/spool");
    // The 40 clients at once all come from 127.0.0.1.
    std::vector<std::string> options = {"--max-per-address", "64"};
    options.insert(options.end(), mode.options.begin(), mode.options.end());
    options.insert(options.end(), solver.begin(), solver.end());
    if (!mode.key.empty()) {
      mode.service = start_service(base + "/state", 0, options, base + "/service.log");
    }
    if (mode.service.port == 0) {
      std::fprintf(stderr, "the %s service did not start; see %s\n", mode.name, base.c_str());
      status = 1;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const std::string small = compress_once(compress_once(read_file(Corpus + "/hs015.nl")));
  const std::string second = compress_once(compress_once(read_file(Corpus + "/aug2dcqp.nl")));
  constexpr int Samples = 20;
  constexpr int Jobs = 40;
  // Latency: one small job at a time, the modes in turn.
  for (int i = 0; i < Samples && status == 0; ++i) {
    for (Mode& mode : modes) {
      double seconds = run_batch(ctx, mode.service.port, mode.key, small, 1, 1);
      if (seconds < 0) status = 1;
      mode.latencies.push_back(seconds);
    }
  }
  // Throughput: 40 one-second solves, two rounds, the modes in turn. Local
  // runs two at a time; Slurm's are all sent at once and wait in its queue.
  for (int round = 1; round <= 2 && status == 0; ++round) {
    for (Mode& mode : modes) {
      double seconds = run_batch(ctx, mode.service.port, mode.key, second, Jobs,
                                 mode.local ? 2 : Jobs);
      if (seconds < 0) status = 1;
      mode.batches.push_back(seconds);
      std::printf("round %d, %s: %.1f s\n", round, mode.name, seconds);
      std::fflush(stdout);
    }
  }
  if (status == 0) print_table(modes, Samples, Jobs);
  if (status != 0) std::fprintf(stderr, "a job failed; see the logs in %s\n", dir.c_str());
  SSL_CTX_free(ctx);
  for (Mode& mode : modes) {
    if (mode.service.port != 0) stop_service(mode.service);
  }
  if (own_cluster) {
    std::string down = "bash " + ClusterScript + " stop " + cluster + " > /dev/null";
    if (std::system(down.c_str()) != 0) status = 1;
  }
  if (status == 0) std::filesystem::remove_all(dir);
  return status;
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bombs") return run_bombs();
  if (mode == "lockout") return run_lockout();
  if (mode == "flood") return run_flood(false);
  if (mode == "flood-raw") return run_flood(true);
  if (mode == "slurm") return run_slurm();
  std::fprintf(stderr, "usage: service_load bombs | lockout | flood | flood-raw | slurm\n");
  return 2;
}
