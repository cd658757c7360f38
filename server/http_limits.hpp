#pragma once

#include "server/trusted_proxies.hpp"

#include <chrono>
#include <cstddef>

namespace kivora::server {

// What one client may ask of the HTTP front. The server README lists each value.
struct HttpLimits {
  // Open connections in all; lowered at start to what the open-file limit allows. When they
  // run short, the address holding the most gives one up: its longest idle, else the one
  // longest sending its request head, else its body.
  std::size_t maxConnections = 10000;
  // Open connections from one IP address: room for a clinic's patients behind one NAT address.
  // A trusted proxy's connection counts under the client of the request it carries, and not at
  // all while it waits for the next one.
  std::size_t maxConnectionsPerAddress = 512;
  // The reverse proxies whose forwarded client address is believed (kForwardedClientHeader);
  // every per-address limit, here and in the database, then counts that client.
  TrustedProxies trustedProxies;
  // The request line and every header together, and the number of headers (431 past either).
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxHeaderCount = 100;
  // Every request body but the photo upload, whatever its declared type (413 past it).
  std::size_t maxFormBytes = 8 * 1024;
  // The multipart photo upload (413 past it).
  std::size_t maxUploadBytes = 2u << 20;
  // Request bodies being read or handled at once, all connections together, each counted at
  // its declared length (a chunked one at its route's cap) before its first byte is read: 503
  // past it, the body unread. Thirty-two whole photo uploads.
  std::size_t maxBodyBytesInFlight = 64u << 20;
  // The whole request head must arrive within this, counted from the connection's start or,
  // on a kept-alive connection, from the first byte of the request; not per line.
  std::chrono::milliseconds headTimeout{10'000};
  std::chrono::milliseconds bodyTimeout{30'000};
  std::chrono::milliseconds writeTimeout{30'000};
  // A kept-alive connection with no request started is closed after this.
  std::chrono::milliseconds keepAliveTimeout{15'000};
  // Threads that read and write connections (0: one per core) and threads that run the
  // routes that may wait on the database. The database takes one writer at a time and
  // nothing a route does waits on the network, so a few workers keep it busy; more only
  // contend for the same locks (a read route served 100k requests/s with 8, 64k with 16).
  unsigned ioThreads = 0;
  unsigned workerThreads = 8;
  // Threads that run the photo uploads, which decode a picture each: uploads wait for one of
  // these, never for a shared worker, so a stream of slow pictures delays only other uploads.
  // Each decode holds a few megabytes at most.
  unsigned pictureThreads = 4;
};

}  // namespace kivora::server
