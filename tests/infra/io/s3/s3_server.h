// A loopback stand-in for an S3 service, speaking the small HTTP/1.0 subset of the stand-in client
// library: PUT, GET (with a byte range, or a listing by "?list&prefix="), HEAD and DELETE on
// "/bucket/key", one request per connection. Objects live in memory.
#ifndef TESTS_INFRA_IO_S3_SERVER_H
#define TESTS_INFRA_IO_S3_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves requests on one background thread, which accepts a connection, reads it to its end,
// answers and closes it before taking the next. The constructor has the port assigned and starts
// that thread; the destructor stops and joins it. Tests reach the server through endpoint(), while
// put(), objects() and requests() share the object map and the request list with the thread under
// one mutex. The two readers return copies, so a caller holds a snapshot that later requests don't
// change.
class S3Server {
public:
    S3Server()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        // The port is left 0, so the system picks a free one; getsockname below reads back which,
        // and servers running side by side don't collide.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(fd_, 16);
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last: the thread uses fd_ and the members declared after thread_, which are all
        // constructed before this body runs.
        thread_ = std::thread([this] { run(); });
    }
    ~S3Server()
    {
        stop_ = true;
        // The join comes before the close, so the thread can't poll or accept on a descriptor that
        // is already gone.
        thread_.join();
        close(fd_);
    }
    S3Server(const S3Server&) = delete;
    S3Server& operator=(const S3Server&) = delete;

    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Objects by "bucket/key".
    std::map<std::string, std::string> objects()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return objects_;
    }
    void put(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> g(mutex_);
        objects_[key] = value;
    }
    // "METHOD /bucket/key" of every request, in order.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return requests_;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            // The 20 ms limit makes an idle thread look at stop_ again; a poll without one would
            // leave the destructor waiting for a connection.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            int c = accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                close(c);
            }
        }
    }

    static std::string header(const std::string& head, const std::string& name)
    {
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return "";
        }
        // Skips the name plus four characters, the leading line break and the ": ". For "Range"
        // that is 9.
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }

    // The declared length is separate from the body because a HEAD answer announces the object's
    // size but sends no bytes.
    void reply(int c, int status, const std::string& body, size_t declared)
    {
        std::string out = "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(declared) +
                          "\r\n\r\n" + body;
        // write may take only part of the data, so the loop goes on from where it stopped.
        for (size_t done = 0; done < out.size();) {
            ssize_t w = write(c, out.data() + done, out.size() - done);
            if (w <= 0) {
                return;
            }
            done += (size_t)w;
        }
    }

    void serve(int c)
    {
        std::string in;
        char buf[65536];
        // Reads until end of stream and ignores any Content-Length, so the client has to shut down
        // its sending side before it gets an answer.
        for (ssize_t r; (r = read(c, buf, sizeof(buf))) > 0;) {
            in.append(buf, (size_t)r);
        }
        size_t sep = in.find("\r\n\r\n");
        if (sep == std::string::npos) {
            return reply(c, 400, "bad request", 11);
        }
        // Keeps the line break of the last header line, which header() needs to find the end of
        // that value.
        std::string head = in.substr(0, sep + 2);
        std::string body = in.substr(sep + 4);
        std::string method = head.substr(0, head.find(' '));
        size_t p1 = head.find(' ') + 1;
        std::string uri = head.substr(p1, head.find(' ', p1) - p1);
        std::string key = uri.substr(1);
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(method + " " + uri);
        size_t list = key.find("/?list&prefix=");
        if (method == "GET" && list != std::string::npos) {
            // Cuts the 14 characters of "/?list&prefix=" but keeps the slash:
            // "bkt/?list&prefix=dir/" becomes "bkt/dir/", matched against the stored keys.
            std::string prefix = key.substr(0, list + 1) + key.substr(list + 14);
            std::string lines;
            for (const auto& [k, v] : objects_) {
                if (k.compare(0, prefix.size(), prefix) == 0) {
                    lines += k.substr(key.find('/') + 1) + "\n";
                }
            }
            return reply(c, 200, lines, lines.size());
        }
        auto it = objects_.find(key);
        if (method == "PUT") {
            objects_[key] = body;
            return reply(c, 200, "", 0);
        }
        if (method == "DELETE") {
            // Deleting a missing key also answers 204, since the 404 check comes later.
            objects_.erase(key);
            return reply(c, 204, "", 0);
        }
        if (it == objects_.end()) {
            return reply(c, 404, method == "HEAD" ? "" : "NoSuchKey", method == "HEAD" ? 0 : 9);
        }
        if (method == "HEAD") {
            return reply(c, 200, "", it->second.size());
        }
        if (method == "GET") {
            std::string range = header(head, "Range");
            unsigned long long from = 0, to = 0;
            if (sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to) == 2) {
                // Both ends of the range count, hence the + 1. On a 16-byte object "bytes=10-17"
                // asks for 8 bytes and gets the 6 that are left; a start at or past the end gives
                // an empty 206.
                std::string part = from < it->second.size() ? it->second.substr(from, to - from + 1) : "";
                return reply(c, 206, part, part.size());
            }
            return reply(c, 200, it->second, it->second.size());
        }
        reply(c, 405, "MethodNotAllowed", 16);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> objects_;
    std::vector<std::string> requests_;
};

#endif  // TESTS_INFRA_IO_S3_SERVER_H
