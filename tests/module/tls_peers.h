// What the client tests run beside the token's clients: programs in the
// background (the servers), free ports on 127.0.0.1, openssl s_server in a
// mode that demands a client certificate, and the openssl s_client command
// line that authenticates with a key of the token through the pkcs11
// engine. Every server listens on 127.0.0.1 and is killed at the test's end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tls_peers {

// A free TCP port on 127.0.0.1: one the system hands out for port 0. Another
// program may take it before the server binds it; the callers retry.
int FreePort();

// A server program the test runs in the background in its own process
// group, standard input from a pipe held open until the end (openssl
// s_server ends its connection at the end of its input), standard output
// and error into a log file. The destructor ends the group and reaps the
// server on every path out of the test.
class BACKGROUND_PROGRAM {
public:
    BACKGROUND_PROGRAM() = default;
    BACKGROUND_PROGRAM(const BACKGROUND_PROGRAM &) = delete;
    BACKGROUND_PROGRAM &operator=(const BACKGROUND_PROGRAM &) = delete;
    ~BACKGROUND_PROGRAM() { Stop(); }

    // Starts argv[0] (an absolute path) with the environment and these
    // extra variables ("NAME=value").
    bool Start(const std::vector<std::string> &argv, const std::string &logPath,
               const std::vector<std::string> &extraEnvironment = {});
    // True while the program runs; reaps it once it has ended.
    bool Running();
    // Waits, a bounded number of looks, until the log holds the text; false
    // when the program ends or the looks run out first.
    bool WaitForLog(const std::string &text);
    // Waits, a bounded number of looks, until the program has ended.
    bool WaitForEnd();
    std::string Log() const;
    void Stop();

private:
    pid_t pid = -1;
    int writer = -1;
    std::string log;
};

// Starts ssh-agent in the foreground on a socket in the directory,
// accepting modules from the directory the module is in (-P); with the
// sanitizer runtimes preloaded, through a helper script that puts them
// back for its PKCS#11 helper. The "SSH_AUTH_SOCK='...' " prefix of the
// client command lines that use the agent; empty (with a failure) when it
// did not start.
std::string StartSshAgent(BACKGROUND_PROGRAM *agent, const std::string &directory);

// Starts openssl s_server for one connection, with a fresh key and
// certificate of its own in the directory, demanding a client certificate
// that the certificates of caFile verify; protocol holds options such as
// "-tls1_2". The port it listens on, 0 (with a failure) when it did not
// start.
int StartTlsServer(BACKGROUND_PROGRAM *server, const std::string &directory, const std::string &caFile,
                   const std::vector<std::string> &protocol);

// What s_server printed once the connection has ended: the client's
// certificate and the line it received.
std::string ServerLogAtTheEnd(BACKGROUND_PROGRAM *server);

// What openssl s_server logs of a client that authenticated with the
// token's key: the subject of its certificate (as "CN = ..."), a PKCS#1
// v1.5 signature ("RSA-PSS" otherwise) and the line the client sent.
void ExpectTheServerSawTheToken(const std::string &log, const std::string &subject, const std::string &line);

// The shell command line of openssl s_client connecting to the port with
// the engine's key of this pkcs11 URI and the certificate file, with these
// options and the input file as its standard input; environment variables
// ("NAME='value' ") before the command. The URI may hold the PIN: the line
// is run, never printed.
std::string OpensslClientCommand(const std::string &keyUri, const std::string &certificateFile, int port,
                                 const std::string &options, const std::string &inputFile,
                                 const std::string &environment = "");

}  // namespace tls_peers
