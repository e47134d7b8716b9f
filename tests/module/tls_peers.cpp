/*
 * Runs helper programs for the client tests as child processes and follows them through their log
 * files. Start forks a child whose output goes to the log, the waiting functions poll the log and
 * the child's state, and Stop ends it; pid, writer and log carry that state between calls, with
 * pid at -1 when there is no child. StartSshAgent and StartTlsServer count a program as ready only
 * once a known text is in its log. The rest pick a port, check a server's log and build the
 * client's shell line.
 */
#include "tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/common/test_helpers.h"

extern char **environ;

namespace tls_peers {

namespace {

// Pauses between two looks at a server; only the number of looks is
// bounded, so a slow machine waits longer rather than failing.
void Pause() {
    usleep(20 * 1000);
}
// With 20 ms between looks, 1500 looks give a program at least about 30 seconds.
constexpr int kLooks = 1500;

}  // namespace

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The address asks for port 0, so the kernel picks one and getsockname writes it back into the
    // same struct. If either call fails, port stays 0.
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

bool BACKGROUND_PROGRAM::Start(const std::vector<std::string> &argv, const std::string &logPath,
                               const std::vector<std::string> &extraEnvironment) {
    Stop();
    log = logPath;
    std::vector<char *> arguments;
    // Both arrays are built before the fork, so the child makes only async-signal-safe calls.
    // Their pointers refer into argv and extraEnvironment, and execve needs a null pointer at the
    // end of each.
    for (const std::string &word : argv) arguments.push_back(const_cast<char *>(word.c_str()));
    arguments.push_back(nullptr);
    std::vector<char *> environment;
    for (char **variable = environ; *variable != nullptr; variable++) environment.push_back(*variable);
    for (const std::string &variable : extraEnvironment)
        environment.push_back(const_cast<char *>(variable.c_str()));
    environment.push_back(nullptr);
    int input[2];
    // Without close-on-exec the child would keep a copy of the write end and never see the end of
    // its input. The dup2 copies on 0, 1 and 2 do not carry the flag and survive execve.
    if (pipe2(input, O_CLOEXEC) != 0) return false;
    int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(input[0], 0);
        dup2(output, 1);
        dup2(output, 2);
        execve(arguments[0], arguments.data(), environment.data());
        // Reached only when execve fails. Start still returns true then; callers notice when
        // Running or WaitForLog turns false.
        _exit(127);
    }
    close(input[0]);
    close(output);
    if (pid < 0) {
        close(input[1]);
        return false;
    }
    setpgid(pid, pid);  // also from here, so that the group exists before any kill
    writer = input[1];
    return true;
}

bool BACKGROUND_PROGRAM::Running() {
    if (pid <= 0) return false;
    int status = 0;
    // Zero here means still running. Once the child is reaped its number may go to another
    // process, so pid is cleared to keep Stop from signalling it.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

bool BACKGROUND_PROGRAM::WaitForLog(const std::string &text) {
    for (int look = 0; look < kLooks; look++) {
        if (test_helpers::ReadFile(log).find(text) != std::string::npos) return true;
        // The program may print the text and end just after the read above, so the log is read
        // once more.
        if (!Running()) return test_helpers::ReadFile(log).find(text) != std::string::npos;
        Pause();
    }
    return false;
}

bool BACKGROUND_PROGRAM::WaitForEnd() {
    for (int look = 0; look < kLooks; look++) {
        if (!Running()) return true;
        Pause();
    }
    return false;
}

std::string BACKGROUND_PROGRAM::Log() const {
    return test_helpers::ReadFile(log);
}

void BACKGROUND_PROGRAM::Stop() {
    if (writer >= 0) close(writer);
    writer = -1;
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    // At 20 ms a look, the group gets about 5 seconds to end after SIGTERM. Running sets pid to -1
    // when it reaps the child, so a positive pid below means SIGKILL is needed.
    for (int look = 0; look < 250 && Running(); look++) Pause();
    if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

std::string StartSshAgent(BACKGROUND_PROGRAM *agent, const std::string &directory) {
    char *real = realpath(QZ_MODULE_PATH, nullptr);
    EXPECT_NE(real, nullptr);
    if (real == nullptr) return {};
    std::string modules = real;
    free(real);
    modules = modules.substr(0, modules.rfind('/')) + "/*";
    std::vector<std::string> helper;
#ifdef QZ_CLIENT_PRELOAD
    // ssh-agent is set-group-ID, so the loader drops LD_PRELOAD for it and
    // its helper; a helper script puts the sanitizer runtimes back.
    std::ofstream(directory + "/pkcs11-helper") << "#!/bin/sh\nLD_PRELOAD='" QZ_CLIENT_PRELOAD
                                                   "' ASAN_OPTIONS=detect_leaks=0 "
                                                   "exec /usr/lib/openssh/ssh-pkcs11-helper \"$@\"\n";
    EXPECT_EQ(chmod((directory + "/pkcs11-helper").c_str(), 0700), 0);
    helper = {"SSH_PKCS11_HELPER=" + directory + "/pkcs11-helper"};
#endif
    const std::string socket = directory + "/agent.sock";
    // With -D the agent does not fork into the background, so pid stays the process to stop.
    bool started = agent->Start({"/usr/bin/ssh-agent", "-D", "-a", socket, "-P", modules},
                                directory + "/agent.log", helper) &&
                   agent->WaitForLog("SSH_AUTH_SOCK=");
    EXPECT_TRUE(started) << agent->Log();
    return started ? "SSH_AUTH_SOCK='" + socket + "' " : std::string();
}

int StartTlsServer(BACKGROUND_PROGRAM *server, const std::string &directory, const std::string &caFile,
                   const std::vector<std::string> &protocol) {
    test_helpers::CommandResult made =
        test_helpers::RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                  "-keyout", directory + "/server.key", "-out", directory + "/server.pem",
                                  "-subj", "/CN=localhost", "-days", "2"});
    EXPECT_EQ(made.status, 0) << made.err;
    if (made.status != 0) return 0;
    // A port lost to another program makes s_server exit without the ACCEPT line, so WaitForLog
    // fails early and a new port is tried. A failed Start does not depend on the port and ends the
    // loop.
    for (int attempt = 0; attempt < 5; attempt++) {
        int port = FreePort();
        std::vector<std::string> argv = {"/usr/bin/openssl",
                                         "s_server",
                                         "-accept",
                                         "127.0.0.1:" + std::to_string(port),
                                         "-naccept",
                                         "1",
                                         "-Verify",
                                         "1",
                                         "-verify_return_error",
                                         "-cert",
                                         directory + "/server.pem",
                                         "-key",
                                         directory + "/server.key",
                                         "-CAfile",
                                         caFile};
        argv.insert(argv.end(), protocol.begin(), protocol.end());
        if (!server->Start(argv, directory + "/server.log")) break;
        if (server->WaitForLog("ACCEPT\n")) return port;
        server->Stop();
    }
    ADD_FAILURE() << "s_server did not start: " << server->Log();
    return 0;
}

std::string ServerLogAtTheEnd(BACKGROUND_PROGRAM *server) {
    EXPECT_TRUE(server->WaitForEnd()) << server->Log();
    return server->Log();
}

void ExpectTheServerSawTheToken(const std::string &log, const std::string &subject, const std::string &line) {
    // The newline ties the match to the end of the line: without it, CN = a would also match CN =
    // ab.
    EXPECT_NE(log.find("subject=" + subject + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Peer signature type: RSA\n"), std::string::npos) << log;
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
}

std::string OpensslClientCommand(const std::string &keyUri, const std::string &certificateFile, int port,
                                 const std::string &options, const std::string &inputFile,
                                 const std::string &environment) {
    // Single quotes keep the shell from splitting the URI at its semicolons, so the quoted values
    // must hold no single quote themselves. options stays unquoted because it may hold several
    // words.
    return environment + "PKCS11_MODULE_PATH='" + QZ_MODULE_PATH +
           "' timeout 120 openssl s_client -engine pkcs11 -keyform engine -key '" + keyUri + "' -cert '" +
           certificateFile + "' -connect 127.0.0.1:" + std::to_string(port) + " " + options + " < '" +
           inputFile + "'";
}

}  // namespace tls_peers
