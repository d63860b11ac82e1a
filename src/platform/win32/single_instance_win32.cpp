/*
 * Decides whether this process is the one running copy for an identifier in this session and, if
 * it is not, hands its arguments and working directory to that copy. claim_instance first creates
 * a named mutex. The creator also creates the first instance of a message-mode named pipe and
 * becomes a Primary. Primary's listen starts a detached thread that accepts one client at a time,
 * reads one JSON message, answers with ACK and passes the parsed SecondStart to the callback. A
 * later start finds the mutex present, writes the same JSON to the pipe and waits for ACK,
 * retrying every 50 ms until HANDOVER_TIME_LIMIT passes. Primary keeps its mutex handle open, and
 * that open handle is what later starts see.
 */
#include "platform/win32/single_instance_win32.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform::win32 {
namespace {

const std::string TARGET = "orvanta_desktop::platform::single_instance";
// Upper bound on a handed-over message, 1 MiB; read_start gives up once the collected text passes
// it.
constexpr DWORD MAX_MESSAGE = 1 << 20;
// In and out buffer size suggested to the system for each pipe instance.
constexpr DWORD PIPE_BUFFER = 64 * 1024;
// How long the running copy gives a second start to hand over, and how long
// a second start tries to reach the running copy.
constexpr DWORD CLIENT_TIME_LIMIT_MS = 5000;
constexpr std::chrono::seconds HANDOVER_TIME_LIMIT{10};
// The single byte the running copy writes back after reading a message; forward reports Done only
// on this exact byte.
constexpr char ACK = '1';

std::wstring mutex_name(const std::string& identifier) { return to_wide("Local\\" + identifier + ".instance"); }

// Pipe names are machine-wide: the session keeps users' sessions apart.
std::wstring pipe_name(const std::string& identifier) {
  DWORD session = 0;
  // If the lookup fails, session stays 0 and the name uses 0.
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return to_wide(fmt::format("\\\\.\\pipe\\{}.{}.instance", identifier, session));
}

// Outcome of one finished overlapped read or write.
struct Moved {
  DWORD bytes = 0;
  bool more = false;  // a message that goes on past the buffer
};

// Waits for an overlapped operation on `handle` for at most `limit_ms`,
// cancelling it when the time runs out. The bytes moved, or nothing.
std::optional<Moved> finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD limit_ms) {
  // A call that finished at once returned TRUE; one still running reports ERROR_IO_PENDING, and a
  // message read that overflowed the buffer reports ERROR_MORE_DATA; any other failure is final.
  if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
  // After a timeout the operation is cancelled, and the waiting GetOverlappedResult below then
  // reports it as failed unless it had completed first.
  if (WaitForSingleObject(overlapped.hEvent, limit_ms) != WAIT_OBJECT_0) CancelIoEx(handle, &overlapped);
  Moved moved;
  if (GetOverlappedResult(handle, &overlapped, &moved.bytes, TRUE)) return moved;
  // ERROR_MORE_DATA means the counted bytes are valid but the message goes on, so the caller must
  // read again for the rest.
  if (GetLastError() != ERROR_MORE_DATA) return std::nullopt;
  moved.more = true;
  return moved;
}

OwnedHandle create_pipe(const std::wstring& name, bool first) {
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if any process already serves this name,
  // rather than joining that pipe.
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // Message mode keeps each handover one unit; remote clients are refused, so only local processes
  // connect.
  const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return OwnedHandle(CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER,
                                      PIPE_BUFFER, 0, nullptr));
}

std::optional<SecondStart> parse(const std::string& text) {
  // Parses without exceptions: bad JSON yields a discarded value, which is not an object and so
  // gives nothing.
  auto message = nlohmann::json::parse(text, nullptr, false);
  // Both keys must be present with the right types; {"args":["a"],"cwd":"x"} passes, while an args
  // array holding a number fails in the loop below.
  if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : message["args"]) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = message["cwd"].get<std::string>();
  return start;
}

// NobodyListens means there is no pipe by that name; NoAnswer means a pipe exists but the handover
// did not complete. The caller retries on both and stops only on Done.
enum class Handover { NobodyListens, Done, NoAnswer };

// Hands this start over to the running copy, which answers with ACK.
Handover forward(const std::wstring& name, const SecondStart& self) {
  // SECURITY_IDENTIFICATION lets the server identify this client but not impersonate it.
  OwnedHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    pipe.release();
    // All instances are busy with another start, so this waits up to a second for one to free and
    // then lets the caller retry.
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(name.c_str(), 1000);
      return Handover::NoAnswer;
    }
    // Covers a running copy that holds the mutex but has not created its pipe yet, or has closed
    // it.
    return Handover::NobodyListens;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  // The client end opens in byte mode; switching to message mode makes the reply read as a
  // message.
  SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  nlohmann::json message = {{"args", self.args}, {"cwd", self.cwd}};
  // Invalid UTF-8 in args or cwd is replaced rather than thrown on, so the dump cannot fail here.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  DWORD written = 0;
  // A synchronous write of the whole message in one call; a partial write counts as no answer.
  if (!WriteFile(pipe.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    return Handover::NoAnswer;
  }
  char answer = 0;
  DWORD read = 0;
  // Blocks until the running copy replies or closes its end.
  if (!ReadFile(pipe.get(), &answer, 1, &read, nullptr) || read != 1 || answer != ACK) return Handover::NoAnswer;
  return Handover::Done;
}

// Serves second starts one after the other on a thread of its own; each
// gets CLIENT_TIME_LIMIT_MS to say what it has to say.
class Primary final : public SingleInstance {
 public:
  Primary(OwnedHandle mutex, OwnedHandle pipe, std::wstring name)
      : mutex_(std::move(mutex)), pipe_(std::move(pipe)), name_(std::move(name)) {}

  // Moves the pipe out of this object; on a second call pipe_ is empty, and serve then begins by
  // creating a fresh instance.
  void listen(std::function<void(SecondStart)> on_second_start) override {
    // The thread lives as long as the process: it waits in the system.
    std::thread([pipe = std::move(pipe_), name = name_, on_second_start = std::move(on_second_start)]() mutable {
      serve(std::move(pipe), name, on_second_start);
    }).detach();
  }

 private:
  static void serve(OwnedHandle pipe, const std::wstring& name, const std::function<void(SecondStart)>& take) {
    // A single manual-reset event, reset before each operation, serves every connect, read and
    // write on this thread.
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      // Covers an empty handle and a failed re-creation: it retries every 100 ms with an instance
      // that is not the first.
      if (pipe.get() == nullptr || pipe.get() == INVALID_HANDLE_VALUE) {
        pipe.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe = create_pipe(name, false);
        continue;
      }
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.get();
      ResetEvent(event.get());
      BOOL connected = ConnectNamedPipe(pipe.get(), &overlapped);
      // Waits with no time limit for a client to connect.
      if (!connected && GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        connected = GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
      } else if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) {
        connected = TRUE;
      }
      if (connected) {
        if (auto start = read_start(pipe.get(), event.get())) take(std::move(*start));
      }
      // Disconnecting after every client, whatever happened, readies the same instance for the
      // next one.
      DisconnectNamedPipe(pipe.get());
    }
  }

  static std::optional<SecondStart> read_start(HANDLE pipe, HANDLE event) {
    std::string text;
    // Messages larger than 8 KiB arrive in pieces, each flagged as more until the last.
    char buffer[8192];
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      ResetEvent(event);
      BOOL done = ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped);
      auto got = finish_overlapped(pipe, overlapped, done, CLIENT_TIME_LIMIT_MS);
      if (!got) {
        log::logger(TARGET)->warn("a second start did not hand over");
        return std::nullopt;
      }
      text.append(buffer, got->bytes);
      // Checked after each piece, so a message is dropped once it passes 1 MiB, after at most
      // about 128 pieces of 8 KiB.
      if (text.size() > MAX_MESSAGE) return std::nullopt;
      if (!got->more) break;
    }
    // Parsed before replying; the ACK below is sent whether or not parsing succeeded.
    auto start = parse(text);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const char ack = ACK;
    BOOL done = WriteFile(pipe, &ack, 1, nullptr, &overlapped);
    finish_overlapped(pipe, overlapped, done, CLIENT_TIME_LIMIT_MS);
    // Waits until the client has read the ACK, so the disconnect in serve does not discard it.
    FlushFileBuffers(pipe);
    return start;
  }

  // Held for this object's life; while it is open, later starts find the mutex already existing.
  OwnedHandle mutex_;
  OwnedHandle pipe_;
  std::wstring name_;
};

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& identifier, const SecondStart& self) {
  const std::wstring mutex = mutex_name(identifier);
  const std::wstring pipe = pipe_name(identifier);
  // The mutex decides, atomically: whoever creates it is the running copy.
  // One that holds it but serves no pipe yet is still starting, or ending.
  const auto deadline = std::chrono::steady_clock::now() + HANDOVER_TIME_LIMIT;
  for (;;) {
    // CreateMutexW also opens an existing mutex; ERROR_ALREADY_EXISTS is what tells the two cases
    // apart.
    OwnedHandle held(CreateMutexW(nullptr, FALSE, mutex.c_str()));
    if (held.get() == nullptr) return fail(fmt::format("cannot create the instance mutex: {}", last_error_text()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      OwnedHandle server = create_pipe(pipe, true);
      if (server.get() == INVALID_HANDLE_VALUE) {
        server.release();
        return fail(fmt::format("cannot create the instance pipe: {}", last_error_text()));
      }
      return InstanceClaim{std::make_unique<Primary>(std::move(held), std::move(server), pipe)};
    }
    // Closes this handle before forwarding, so that if the running copy ends the mutex can vanish
    // and a later pass can create it.
    held.reset();
    if (forward(pipe, self) == Handover::Done) return InstanceClaim{};
    // A running copy still creating its pipe gives NobodyListens, and the loop retries every 50 ms
    // for up to 10 s, about 200 tries.
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(fmt::format("the running copy did not take over this start within {} s",
                              HANDOVER_TIME_LIMIT.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvanta::platform::win32
