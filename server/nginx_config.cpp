/*
 * Builds an nginx configuration that balances requests over several server instances, and prints
 * it to standard output. RunNginxConfig reads the command line into NginxConfigOptions;
 * NginxConfig then writes the upstream block and the server block, either alone or inside a
 * complete file. Body sizes and most time-outs are derived from the instances' own limits, so that
 * both sides agree. A host, folder or worker count that fails its check throws UsageError before
 * anything is printed.
 */
#include "server/nginx_config.hpp"

#include "server/commands.hpp"
#include "wire/push.hpp"

#include <chrono>
#include <iostream>
#include <sstream>

namespace kivora::server {
namespace {

// How much longer than the server's longest poll wait nginx waits for the answer, so that a
// poll answered at its deadline is never cut off as a time-out.
constexpr int kPollReadMarginSeconds = 15;
// Room for the multipart framing around the largest photo, so that an upload just over the
// limit still reaches the server and gets its own 413 answer.
constexpr std::size_t kUploadFramingBytes = 64 * 1024;

// The colon is there for IPv6 addresses. Blanks, quotes, ';' and braces are left out, so a host
// cannot end the directive it is written into.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '_';
}

// HOST:PORT as nginx writes it, an IPv6 address in brackets.
std::string Endpoint(const ListenAddress& address, const char* what) {
  // The loop has nothing to reject in an empty host, so that case is tested first.
  bool safe = !address.host.empty();
  for (char c : address.host) safe = safe && IsHostCharacter(c);
  if (!safe || address.port <= 0) {
    throw UsageError(std::string(what) + " wants HOST:PORT with a port from 1 to 65535, got \"" +
                     address.host + ":" + std::to_string(address.port) + "\"");
  }
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// A path inside double quotes, so that blanks in it are safe; what nginx would read otherwise
// is refused.
std::string Quoted(const std::filesystem::path& path) {
  const std::string text = path.string();
  for (char c : text) {
    // A quote would end the string, a backslash starts an escape and '$' a variable even inside
    // quotes. Control characters, line breaks among them, lie below 0x20. Without the cast, the
    // bytes of a UTF-8 letter would be negative where char is signed, and such a folder would be
    // refused.
    if (c == '"' || c == '\\' || c == '$' || c == '{' || c == '}' || c == ';' ||
        static_cast<unsigned char>(c) < 0x20) {
      throw UsageError("--standalone: the folder \"" + text + "\" holds a character nginx would misread");
    }
  }
  return "\"" + text + "\"";
}

// Cut towards zero to whole seconds: 2500 ms is written as 2.
long Seconds(std::chrono::milliseconds duration) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Everything written here belongs directly in nginx's http block. WriteServer refers to the
// upstream kivora_instances, the zone kivora_clients and the log format kivora by name, so a
// rename has to be made in both functions.
void WriteUpstream(std::ostream& out, const NginxConfigOptions& front) {
  out << R"(
  # One zone for every worker, so that the connection counts least_conn balances on and the
  # failures that take an instance out are the same for all of them.
  upstream kivora_instances {
    zone kivora_instances 64k;
    # Long-polls of /push/poll hold their connection for up to )"
      << wire::kPushMaxWaitSeconds << R"( s. Balancing on open connections
    # keeps them from piling up on one instance, as round robin could.
    least_conn;
    # An instance that refuses or drops a connection is passed over for 5 s, then tried again.
)";
  // Endpoint checks each address as it is written, so a bad one throws in the middle of the text.
  for (const auto& instance : front.instances) {
    out << "    server " << Endpoint(instance, "--instance") << " max_fails=1 fail_timeout=5s;\n";
  }
  // The keep-alive time-out is five seconds below the instances' own, but at least 1: 75 s there
  // gives 70 s here, and 4 s gives 1 s instead of a negative number.
  out << R"(    # Idle connections to the instances kept per worker, so that a request does not wait for a
    # new TCP connection. An instance may close an idle one to make room; nginx opens another.
    keepalive 32;
    keepalive_requests 10000;
    # Shorter than the instances' own )"
      << Seconds(front.instanceLimits.keepAliveTimeout)
      << R"( s keep-alive time-out, so that nginx gives up an idle
    # connection before the instance does and never sends a request down one being closed.
    keepalive_timeout )"
      << std::max<long>(1, Seconds(front.instanceLimits.keepAliveTimeout) - 5) << R"(s;
  }

  # Requests in progress per client address (nginx counts a connection while it works on one
  # of its requests). The instances see only nginx's connections, so this is where a client's
  # share is kept; as many as an instance allows one address: a clinic's patients behind one
  # NAT address.
  limit_conn_zone $binary_remote_addr zone=kivora_clients:10m;

  # What is logged per request: no client address, no query (a poll's device id is its
  # credential) and a profile photo's name (an e-mail address) as "*", as the server's own log.
  map $uri $kivora_logged_path {
    ~^/backend/Images/Profile/  /backend/Images/Profile/*;
    default                     $uri;
  }
  log_format kivora '$time_iso8601 $request_method $kivora_logged_path $status $request_time '
                    'upstream=$upstream_addr';
)";
}

// accessLog goes into its directive unchanged, so a caller passes either a fixed path or one that
// has been through Quoted.
void WriteServer(std::ostream& out, const NginxConfigOptions& front, const std::string& accessLog) {
  const HttpLimits& limits = front.instanceLimits;
  // Rounded up to whole KiB, so that the limit never falls below the sum. An upload limit of 5 MiB
  // gives 5120 + 64 = 5184k, and one byte more gives 5185k.
  const std::size_t bodyKiB = (limits.maxUploadBytes + kUploadFramingBytes + 1023) / 1024;
  // Both locations inherit the settings made at server level. nginx passes proxy_set_header down
  // only to a location that has none of its own, so adding one to a location would drop all the
  // others there, the client address among them. The exact match for /push/poll wins over the
  // prefix "/" and replaces only the read time-out: a longest wait of 60 s would give 60 + 15 = 75
  // s.
  out << R"(
  server {
    listen )"
      << Endpoint(front.listen, "--listen") << R"(;
    server_tokens off;
    access_log )"
      << accessLog << R"( kivora;

    limit_conn kivora_clients )"
      << front.requestsPerClient << R"(;
    limit_conn_status 429;

    # The largest body an instance takes (the photo upload) and a little more for its multipart
    # framing: whatever is refused past that, the instance refuses with its own answer.
    client_max_body_size )"
      << bodyKiB << R"(k;
    # A request head as large as an instance takes; larger ones are refused here.
    large_client_header_buffers 4 )"
      << (limits.maxHeadBytes + 1023) / 1024 << R"(k;
    # A slow client is nginx's to wait for, with the instances' own patience: its whole body is
    # read before it goes to an instance, and an instance's whole answer is taken at once, so no
    # instance connection ever waits on a phone's network.
    client_header_timeout )"
      << Seconds(limits.headTimeout) << R"(s;
    client_body_timeout )"
      << Seconds(limits.bodyTimeout) << R"(s;
    send_timeout )"
      << Seconds(limits.writeTimeout) << R"(s;
    keepalive_timeout )"
      << Seconds(limits.keepAliveTimeout) << R"(s;
    proxy_request_buffering on;
    proxy_buffering on;
    # A picture answer of a few hundred KiB stays in memory for the most part.
    proxy_buffer_size 16k;
    proxy_buffers 16 16k;

    # Keep-alive to the instances wants HTTP/1.1 and none of the client's Connection header.
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    proxy_set_header Host $host;
    # The client's address, in the header an instance believes from a trusted proxy. It is set,
    # not appended to: whatever )"
      << kForwardedClientHeader << R"( a client sends is replaced, so nobody can forge it. The
    # instances read no other forwarding header but the scheme, which is set the same way (the
    # console marks its cookies Secure behind an https front); a client's is not passed on.
    proxy_set_header )"
      << kForwardedClientHeader << R"( $remote_addr;
    proxy_set_header X-Forwarded-For "";
    proxy_set_header X-Forwarded-Proto $scheme;

    proxy_connect_timeout 5s;
    proxy_send_timeout )"
      << Seconds(limits.bodyTimeout) << R"(s;
    proxy_read_timeout )"
      << Seconds(limits.writeTimeout) << R"(s;
    # A request that an instance did not take (refused, reset, timed out) goes to the next one.
    # A POST that was sent is never sent again, as it may have run: without "non_idempotent"
    # nginx retries it only when it could not be delivered at all.
    proxy_next_upstream error timeout;
    proxy_next_upstream_timeout 15s;

    # No proxy_cache: pictures are answered with an ETag and "Cache-Control: no-cache", so every
    # revalidation must reach an instance. ETag, Cache-Control, Accept-Ranges and Content-Range
    # pass through as the instance sent them; Range, If-Range and If-None-Match go to it.
    # Compressing would weaken the ETags, and the answers are short texts and JPEGs anyway.
    gzip off;

    location / {
      proxy_pass http://kivora_instances;
    }

    # A poll waits up to )"
      << wire::kPushMaxWaitSeconds << R"( s for a notification; nginx waits longer for its answer.
    location = /push/poll {
      proxy_pass http://kivora_instances;
      proxy_read_timeout )"
      << wire::kPushMaxWaitSeconds + kPollReadMarginSeconds << R"(s;
    }
  }
)";
}

}  // namespace

std::string NginxConfig(const NginxConfigOptions& front) {
  // nginx refuses to load an upstream block that has no server in it.
  if (front.instances.empty()) throw UsageError("nginx-config wants at least one --instance HOST:PORT");
  // The text is collected first and returned whole, so an exception halfway through leaves no
  // partial configuration in the output.
  std::ostringstream out;
  out << "# nginx in front of " << front.instances.size()
      << " kivora-server instance(s) on one shared database, made by `kivora-server nginx-config`.\n"
         "# Start every instance with --trusted-proxy and the address this nginx connects from (as the\n"
         "# instance sees it), so that it takes each request's client from "
      << kForwardedClientHeader << ".\n";
  // In this case the worker count is neither written nor checked.
  if (front.standaloneFolder.empty()) {
    out << "# The part of nginx.conf's http block, for a file of its own in /etc/nginx/conf.d/.\n";
    WriteUpstream(out, front);
    WriteServer(out, front, "/var/log/nginx/kivora-access.log");
    return out.str();
  }
  // nginx resolves relative paths against its own prefix, not the folder this command ran in, so
  // the paths are made absolute. Run in /srv, "front/../nginx" becomes /srv/nginx. The normalising
  // works on the text alone, so the folder need not exist yet.
  const auto folder = std::filesystem::absolute(front.standaloneFolder).lexically_normal();
  auto in = [&](const char* name) { return Quoted(folder / name); };
  const auto& workers = front.workerProcesses;
  // Accepts "auto" or one to four digits without a leading zero, which is 1 to 9999; "0", "08" and
  // "12a" are refused. The test for an empty string must stay ahead of front(), which is undefined
  // on one.
  if (workers != "auto" && (workers.empty() || workers.size() > 4 || workers.front() == '0' ||
                            workers.find_first_not_of("0123456789") != std::string::npos)) {
    throw UsageError("--worker-processes wants a count or \"auto\", got \"" + workers + "\"");
  }
  // The comment lines hold the folder's path unquoted. A line break in it would end the comment
  // early, but in() then throws later in this same statement and the text is dropped. The http
  // block opened here stays open for the two calls that follow.
  out << "# A complete configuration for an nginx of its own, which writes only into " << folder.string()
      << ":\n#   nginx -c " << (folder / "nginx.conf").string() << " -p " << folder.string()
      << "\n"
         "# Started as root, its workers run as nobody and must be able to enter that folder.\n"
         "worker_processes "
      << front.workerProcesses << ";\npid " << in("nginx.pid") << ";\nerror_log " << in("error.log")
      << R"( warn;

events {
  # One per client connection and one per connection to an instance.
  worker_connections 4096;
}

http {
  # Request bodies larger than the in-memory buffer and long answers wait here; nginx makes
  # every temp folder at start, so the unused ones are here too.
  client_body_temp_path )"
      << in("client_body") << ";\n  proxy_temp_path " << in("proxy") << ";\n  fastcgi_temp_path "
      << in("fastcgi") << ";\n  uwsgi_temp_path " << in("uwsgi") << ";\n  scgi_temp_path " << in("scgi")
      << ";\n";
  WriteUpstream(out, front);
  WriteServer(out, front, in("access.log"));
  out << "}\n";
  return out.str();
}

int RunNginxConfig(const std::vector<std::string>& args) {
  CommandLine line(args, {"listen", "instance", "standalone", "max-per-client", "worker-processes"});
  // Stops an address whose --instance was forgotten from being silently left out.
  if (!line.Words().empty()) throw UsageError("nginx-config takes no word \"" + line.Words()[0] + "\"");
  NginxConfigOptions front;
  front.listen = ParseListenAddress(line.Required("listen"));
  // Parse errors are thrown again with the option's name and the text as it was typed. An empty
  // list passes here and is refused by NginxConfig.
  for (const auto& instance : line.All("instance")) {
    try {
      front.instances.push_back(ParseListenAddress(instance));
    } catch (const UsageError&) {
      throw UsageError("--instance wants HOST:PORT, got \"" + instance + "\"");
    }
  }
  // An absent option leaves the default from NginxConfigOptions in place. No option sets
  // instanceLimits, so the configuration matches instances that run with the default HttpLimits.
  if (auto folder = line.Option("standalone")) front.standaloneFolder = *folder;
  if (auto workers = line.Option("worker-processes")) front.workerProcesses = *workers;
  // nginx's own ceiling for limit_conn.
  front.requestsPerClient = line.Count("max-per-client", front.requestsPerClient, 65535);
  std::cout << NginxConfig(front);
  return 0;
}

}  // namespace kivora::server
