// A private sshd for the tests: on 127.0.0.1 at a free port, with its own host key, an
// authorized key for the user running the tests, and the client's ssh configuration and
// known_hosts, all in a temporary folder. Stopped by its PID.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lptest {

class SshServer {
  public:
    // `dir`: the folder for its keys and files (a test's temporary folder).
    explicit SshServer(const std::string& dir) : dir_(dir) {
        const passwd* me = ::getpwuid(::getuid());
        user_ = me ? me->pw_name : "root";
        ::mkdir("/run/sshd", 0755); // sshd's own empty folder, when it runs as root
        if (!Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/host_key") ||
            !Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/client_key") ||
            !Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/other_key") ||
            !Run("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/bare_key") ||
            !Run("ssh-keygen -q -t ed25519 -N 'open sesame' -f " + dir_ + "/locked_key") ||
            !Run("cat " + dir_ + "/client_key.pub " + dir_ + "/locked_key.pub > " + dir_ +
                 "/authorized_keys") ||
            // bare_key logs in to a session whose PATH finds no program (no grep).
            !Run("printf 'environment=\"PATH=/nonexistent\" ' >> " + dir_ +
                 "/authorized_keys && cat " + dir_ + "/bare_key.pub >> " + dir_ +
                 "/authorized_keys")) {
            error_ = "ssh-keygen failed";
            return;
        }
        port_ = FreePort();
        Write("sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + dir_ +
                  "/host_key\nPidFile " + dir_ + "/sshd.pid\nAuthorizedKeysFile " + dir_ +
                  "/authorized_keys\nStrictModes no\nUsePAM no\n"
                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
                  "PermitUserEnvironment yes\n"
                  "LogLevel ERROR\n");
        TrustHostKey("host_key.pub");
        WriteConfig("client_key");
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that is killed takes its sshd with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Its notes go to a log of its own (the probes below show as closed connections).
            const int log =
                ::open((dir_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) ::dup2(log, 2);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f",
                    (dir_ + "/sshd_config").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !Listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening()) error_ = "sshd did not start on port " + std::to_string(port_);
    }
    ~SshServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Empty when it runs; else why not.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // The client's ssh configuration: the host "testhost" is this server.
    std::string config() const { return dir_ + "/ssh_config"; }
    std::string knownHosts() const { return dir_ + "/known_hosts"; }
    // known_hosts holds the key of the public key file `key` (in the folder) for the server.
    void TrustHostKey(const std::string& key) {
        std::ifstream in(dir_ + "/" + key);
        std::string type, text;
        in >> type >> text;
        Write("known_hosts",
              "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + text + "\n");
    }
    void ForgetHostKeys() { Write("known_hosts", ""); }
    // Ends the server's children, the sessions of connected clients, by their PIDs: their
    // connections are lost; the server goes on taking new ones.
    int EndSessions() const {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                               "/children");
        int ended = 0;
        for (pid_t child; children >> child; ++ended) ::kill(child, SIGKILL);
        return ended;
    }
    // Stops (or lets go on) every process of the sessions made, by their PIDs: the host
    // answers nothing until they go on.
    void PauseSessions(bool pause) const { Signal(pid_, pause ? SIGSTOP : SIGCONT); }
    // The configuration logs in with the private key file `key` of the folder.
    void WriteConfig(const std::string& key) {
        Write("ssh_config", "Host testhost\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                                "\n  User " + user_ + "\n  IdentityFile " + dir_ + "/" + key +
                                "\n  UserKnownHostsFile " + dir_ +
                                "/known_hosts\n  GlobalKnownHostsFile /dev/null\n");
    }

  private:
    static void Signal(pid_t parent, int sig) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children");
        for (pid_t child; children >> child;) {
            ::kill(child, sig);
            Signal(child, sig);
        }
    }
    // Never waits for an answer (ssh-keygen asks before it writes over a key).
    static bool Run(const std::string& command) {
        return std::system((command + " < /dev/null").c_str()) == 0;
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ + "/" + name) << text;
    }
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            port = ntohs(at.sin_port);
        ::close(s);
        return port;
    }
    bool Listening() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port_));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(s);
        return up;
    }

    std::string dir_, user_, error_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace lptest
