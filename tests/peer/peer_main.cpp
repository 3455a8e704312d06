// kestrum-test-peer: a scriptable stand-in for the application, for the
// helper's end-to-end tests. Put into a bundle as Contents/MacOS/Kestrum, it
// listens at that bundle's socket, logs what it receives and answers as its
// scenario says.
//
//   kestrum-test-peer [--bundle PATH] [--name NAME] [SCENARIO WORDS...]
//
// Without --bundle the bundle is the directory before the last
// "/Contents/MacOS/" of the running executable. Its files live in
// <bundle>/Contents/Resources/, all named after NAME (default "peer"):
//   NAME-scenario  the scenario, when none is given on the command line
//   NAME-log       every line received (see PeerServer)
//   NAME-starts    one line with the process id per start
//   NAME.pid       the process id, written once the socket listens
//   NAME-inherited what it was started with, recorded before it opens or
//                  changes anything: one "<key>\t<value>" line each for
//                  "argv0", "session" (its session id), "ignored" (the mask
//                  of ignored signals, in hex) and "fd<N>" with the target of
//                  every open descriptor N
// SIGTERM, SIGINT or SIGHUP end it; it removes its socket and pid file.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "listening_socket.h"
#include "peer_server.h"
#include "platform/platform.h"
#include "process_files.h"
#include "scenario.h"
#include "socket_folder.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "kestrum-test-peer: %s\n", message.c_str());
    return status;
}

// What the process was started with, before it changes any of it.
std::string inheritance(const char* argv0) {
    std::string lines = "argv0\t" + std::string(argv0) + "\nsession\t" + std::to_string(::getsid(0)) +
                        "\nignored\t" + kst::kit::ignoredSignalMask() + "\n";
    for (const auto& [fd, target] : kst::kit::descriptorTargets(::getpid())) {
        lines += "fd" + std::to_string(fd) + "\t" + target + "\n";
    }
    return lines;
}

bool appendLine(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool writeFileAtomically(const std::string& file, const std::string& content) {
    const std::string partial = file + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << content;
        if (!out) return false;
    }
    return ::rename(partial.c_str(), file.c_str()) == 0;
}

bool readFile(const std::string& file, std::string& content) {
    std::ifstream in(file);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    return true;
}

// Creates each missing folder of `path`, the last one private.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string part = path.substr(0, slash);
        const mode_t mode = slash == std::string::npos ? 0700 : 0755;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void sleepMs(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR && !stopRequested) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string inherited = inheritance(argv[0]);
    std::string bundle;
    std::string name = "peer";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--bundle" || arg == "--name") && i + 1 < argc) {
            (arg == "--bundle" ? bundle : name) = argv[++i];
        } else {
            words.push_back(arg);
        }
    }

    if (bundle.empty()) {
        const std::string exe = kst::platform::ownProgramPath();
        const std::size_t cut = exe.rfind("/Contents/MacOS/");
        if (cut == std::string::npos) return fail("not inside a bundle (give --bundle PATH)", 2);
        bundle = exe.substr(0, cut);
    }
    const std::string resources = bundle + "/Contents/Resources/";
    if (!makeFolders(bundle + "/Contents/Resources")) return fail("cannot create " + resources, 1);
    writeFileAtomically(resources + name + "-inherited", inherited);
    appendLine(resources + name + "-starts", std::to_string(::getpid()));

    if (words.empty()) {
        std::string text;
        if (readFile(resources + name + "-scenario", text)) words = kst::peer::splitWords(text);
    }
    kst::peer::Scenario scenario;
    std::string error;
    if (!kst::peer::parseScenario(words, scenario, error)) return fail(error, 2);
    if (scenario.exitAtStart) return 0;

    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (scenario.startDelayMs > 0) sleepMs(scenario.startDelayMs);
    if (stopRequested) return 0;

    const std::string identifier = kst::platform::readBundle(bundle).identifier;
    if (identifier.empty()) return fail("the bundle " + bundle + " has no identifier", 1);
    const std::string home = kst::kit::homeFolder();
    if (home.empty()) return fail("no home folder", 1);
    const std::string folder = kst::kit::socketFolderOf(home);
    if (!makeFolders(folder)) return fail("cannot create " + folder, 1);

    kst::kit::ListeningSocket listener(folder + "/" + identifier, kst::kit::ListeningSocket::Stale::Replace);
    if (!listener.listen(128)) return fail(listener.error(), 1);

    const std::string logFile = resources + name + "-log";
    const int logFd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string pidFile = resources + name + ".pid";
    writeFileAtomically(pidFile, std::to_string(::getpid()) + "\n");

    kst::peer::PeerServer server(listener, scenario, logFd);
    server.run(stopRequested);

    ::unlink(pidFile.c_str());
    if (logFd >= 0) ::close(logFd);
    return 0;
}
