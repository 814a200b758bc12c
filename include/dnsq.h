/*
 * dnsq: resolve a host name to its IPv4 addresses by asking a DNS server
 * directly over UDP, optionally through one named network device.
 *
 * Conventions
 * - Every function is safe to call from several threads at once; the library
 *   keeps no state between calls and takes no lock.
 * - Failures are told by the result: a null pointer for functions that
 *   return a record, -1 for those that return a status (0 is success); the
 *   cause is in h_errno and errno (see "Why there is no result" below).
 *   Nothing is logged; only print_hostent writes (to standard output).
 * - No function can be cancelled half-way: those that can block (the
 *   lookups, the transaction, the name-server file and the zone queries),
 *   and the non-blocking pair and lookup too, whose connect, send, recv
 *   and close are cancellation points, hold off thread cancellation while
 *   they run, and a pending cancel acts at the caller's next cancellation
 *   point.
 *   Interrupting signals don't end a wait early.
 * - A struct hostent returned by this library, and every block it points to,
 *   comes from malloc and belongs to the caller, who releases it with
 *   hostent_free. Releasing functions accept a null pointer.
 * - IPv4 addresses (in_addr_t) are in network byte order, as inet_addr
 *   returns them; 0 means "no server".
 * - Device and interface names fit a 16-byte field: at most 15 characters.
 *
 * Why there is no result
 * The lookup and the transaction set h_errno as gethostbyname does, 0 on
 * success; for a failure they also set errno. errno is left alone on
 * success. Both are per thread. dnsq_gethostbyname tells the outcome of the
 * last server it asked (a server of 0 is not asked).
 *
 *   cause                                            h_errno         errno
 *   an answer with A records (entry returned; from   0               -
 *     a reply cut to fit UDP, TC set, the list may
 *     be partial)
 *   an answer without A record (entry returned,      NO_DATA         -
 *     holding no address)
 *   NXDOMAIN: the name does not exist                HOST_NOT_FOUND  0
 *   SERVFAIL                                         TRY_AGAIN       0
 *   any other error RCODE (FORMERR, NOTIMP,          NO_RECOVERY     0
 *     REFUSED, ...)
 *   an answer too large for UDP: TC set, and no      TRY_AGAIN       EMSGSIZE
 *     A record in what came (the library speaks
 *     UDP only, so the next server is asked)
 *   no reply in time (datagrams that are not the     TRY_AGAIN       ETIMEDOUT
 *     reply are dropped, and don't end the wait;
 *     nor do ICMP errors other than the unreachables
 *     below: fragmentation needed, for one)
 *   ICMP port unreachable: nothing listens there     TRY_AGAIN       ECONNREFUSED
 *   ICMP host or network unreachable (a router on    TRY_AGAIN       EHOSTUNREACH,
 *     the path, or this host when the server's                       ENETUNREACH
 *     neighbour never answers ARP; see below); for
 *     IPv6 also address unreachable (EHOSTUNREACH)
 *   ICMPv6 administratively prohibited (a filter     TRY_AGAIN       EACCES
 *     on the way refuses the query)
 *   a name, device or server refused: null, empty,   NETDB_INTERNAL  EINVAL
 *     over 253 characters, an empty label, a label
 *     over 63, a device of 16 or more characters,
 *     server 0 or text that converts to no address
 *   no such device                                   NETDB_INTERNAL  ENODEV
 *   binding to a device not allowed (kernels before  NETDB_INTERNAL  EPERM
 *     5.7 ask for CAP_NET_RAW)
 *   out of memory                                    NETDB_INTERNAL  ENOMEM
 *   the zone script's shell can't be started         NETDB_INTERNAL  the pipe's or spawn's errno
 *     (ENOENT: there is no /bin/sh)
 *   the zone script failed before it answered: its   NETDB_INTERNAL  EIO
 *     shell was killed, its output could not be
 *     read, or it exited with 2 or above 125 (the
 *     script can't be sourced or is not there, a
 *     fork in it failed, its function is not
 *     defined); an answer that came counts
 *   the zone script gave no interface for the device NETDB_INTERNAL  ENXIO
 *     (its shell ended normally without an answer)
 *   no name-server file                              NETDB_INTERNAL  ENOENT
 *   the name-server file refused: the file, or a     NETDB_INTERNAL  EACCES
 *     link or directory on the way to it, breaks
 *     the rules under dnsq_get_server
 *   the file has no section for the interface        NETDB_INTERNAL  ENODATA
 *   the server is a broadcast address (connect       NETDB_INTERNAL  EACCES
 *     refuses it)
 *   another system call failed (socket, connect,     NETDB_INTERNAL  its errno
 *     send, the random source)
 *
 * ENOENT and EACCES stand for two causes each, as above: only the step that
 * failed (reading the file, starting the script, connecting) tells them apart.
 *
 * ICMP errors reach the query's socket, which is connected to the server,
 * and the unreachables above end the wait at once: the lookup then asks
 * the secondary. Every other error the socket hears is taken off it and
 * ends nothing, also when so many came that the kernel's queue of them
 * overflowed. A socket bound to a device hears only the errors that
 * arrive on that device. The host unreachable for a lost neighbour is made
 * by this host and arrives on lo, so a query through a device waits out its
 * timeout then; one sent back by a router on the path does reach it. A port
 * unreachable forged by anyone who can reach this host and guess the port
 * ends the query too; that is kept, as the connected socket also keeps every
 * datagram from elsewhere away and hears a closed port at once.
 *
 * dnsq_get_server, dnsq_get_effect_ifaces and dnsq_get_effect_devices set
 * errno, from the same table, when they return -1, and leave it alone when
 * they return 0; they leave h_errno alone.
 */
#ifndef DNSQ_H
#define DNSQ_H

/* h_errno and its values come from <netdb.h>. POSIX.1-2008 withdrew them,
 * so under _POSIX_C_SOURCE 200809L or _XOPEN_SOURCE 700 (and, with musl,
 * under strict ISO C) the C library hides them: such a program defines
 * _DEFAULT_SOURCE too, before its first #include. A macro defined here would
 * come too late for a program that included a system header first. */
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

/* h_errno for a local failure, whose cause is in errno. musl's <netdb.h>
 * lacks the name; the value is glibc's. */
#ifndef NETDB_INTERNAL
#define NETDB_INTERNAL (-1)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define DNSQ_EXPORT __attribute__((visibility("default")))
#else
#define DNSQ_EXPORT
#endif

/* Nothing in the library throws; C++ callers may rely on it. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DNSQ_NOEXCEPT noexcept
#else
#define DNSQ_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the packet area: the largest UDP payload that fits an Ethernet
 * frame without fragmentation (1500 - 20 IPv4 - 8 UDP). */
#define DNSQ_PACKET_SIZE 1472

/* Size of a question buffer for construct_query_field: a QNAME of at most
 * 255 bytes plus QTYPE and QCLASS. */
#define DNSQ_QUESTION_SIZE 259

/* Slots in a host entry's address list; the list ends at its first null.
 * Far more than one UDP reply can carry (at most 90 A records fit in
 * DNSQ_PACKET_SIZE bytes), so a list is never cut short by its size. */
#define DNSQ_MAX_ADDRS 1024

/* Size of a device or interface name field: at most 15 characters and a
 * NUL, the kernel's own limit for a device name (IFNAMSIZ). */
#define DNSQ_NAME_FIELD_SIZE 16

/* Where the name servers are read from, the zone script that tells which
 * interface a device belongs to, and the shell that runs the script. */
#define DNSQ_NAMESERVER_FILE "/tmp/resolv.conf.auto"
#define DNSQ_ZONE_SCRIPT "/lib/zone/zone_api.sh"
#define DNSQ_ZONE_SHELL "/bin/sh"

/* The per-server timeout that 0 stands for, and the longest one honoured
 * whole: a longer timeout waits this long (INT32_MAX microseconds). */
#define DNSQ_DEFAULT_TIMEOUT_MS 10000
#define DNSQ_MAX_TIMEOUT_MS 2147483

/* The longest name that can be asked (255 bytes on the wire, RFC 1035 2.3.4:
 * a leading length and the root label besides), and the longest label. */
#define DNSQ_MAX_NAME_LENGTH 253
#define DNSQ_MAX_LABEL_LENGTH 63

/* The state of one query (dnsq_query_send): while a query is in flight,
 * `packet` belongs to the library, which keeps the query's ID, question and
 * name there; don't write it then. `local_port` is no longer read or
 * written; it stays for the layout, which callers may embed. */
typedef struct dnsq_ctx {
    unsigned char packet[DNSQ_PACKET_SIZE];
    uint16_t local_port;
} dnsq_ctx;

/* The record types a lookup can ask for (RFC 1035 3.2.2, RFC 3596 2.1). */
#define DNSQ_TYPE_A 1
#define DNSQ_TYPE_AAAA 28

/* Options flag: send no OPT record (EDNS0, RFC 6891), as the 1.1 calls do. */
#define DNSQ_FLAG_NO_EDNS 0x1u

/* The UDP payload size a query's OPT record offers: what fits an IPv6
 * packet of the minimum MTU, 1280 bytes, without fragmentation. */
#define DNSQ_EDNS_PAYLOAD 1232

/*
 * A name server (or a source address): IPv4 (sin), or IPv6 (sin6) with its
 * scope id, as a socket address whose family tells which member holds it;
 * port and address in network byte order. All zero (sa.sa_family
 * AF_UNSPEC) means none. A server's port 0 means 53. An IPv4 address is
 * given as IPv4: a v4-mapped IPv6 address (::ffff:a.b.c.d) is refused
 * (EINVAL).
 * A link-local IPv6 server (fe80::/10) with scope id 0 takes the index of
 * the options' device; with no device it is refused (EINVAL), never sent
 * with scope 0.
 */
typedef union dnsq_addr {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
} dnsq_addr;

/*
 * The options of the calls that take them. Zero the whole struct (so that
 * its padding is zero too), set `size` to sizeof(dnsq_options) and fill in
 * what you need. A null pointer, or all fields zero, means what the 1.1
 * calls do, except that EDNS0 is sent unless DNSQ_FLAG_NO_EDNS is set.
 *
 * The struct grows at its end, as openat2's struct open_how does, and
 * `size` tells the library how much of it the caller knows:
 * - a size below DNSQ_OPTIONS_SIZE_1 (the first version's) is refused;
 * - a caller built against an older header gives a smaller size, and the
 *   members it doesn't know read as zero;
 * - a caller built against a newer header gives a larger size: the bytes
 *   past the last member this library knows, up to `size`, must all be
 *   zero (new options left unset), or the call is refused, never run with
 *   an option silently dropped.
 *
 * Refused with EINVAL (h_errno NETDB_INTERNAL) before anything is opened
 * or sent: the size rules above; a type other than 0, DNSQ_TYPE_A and
 * DNSQ_TYPE_AAAA; a flag not defined here; a device of 16 or more
 * characters; a source of a family other than the server's, or of neither
 * IPv4 nor IPv6; a source with a port other than 0 (the kernel's random
 * port is kept); a v4-mapped server or source; a link-local server or
 * source whose scope can't be told (see dnsq_addr). A device that doesn't
 * exist gives ENODEV.
 */
typedef struct dnsq_options {
    uint32_t size;      /* sizeof(dnsq_options) as the caller knows it */
    uint32_t flags;     /* DNSQ_FLAG_*, or 0 */
    uint32_t type;      /* 0 or DNSQ_TYPE_A: A records; DNSQ_TYPE_AAAA */
    uint32_t mark;      /* the socket's firewall mark (SO_MARK), 0: none.
                           EPERM without CAP_NET_ADMIN (or CAP_NET_RAW,
                           which Linux 5.17 accepts too), never ignored */
    int32_t timeout_ms; /* per server, for the calls that wait: 0 means
                           10 s, negative: no wait */
    const char *device; /* the device to go out through; null or "": none */
    dnsq_addr source;   /* the address to send from (bound before connect;
                           the same family as the server); AF_UNSPEC: none.
                           EADDRNOTAVAIL when it is not this host's, never
                           ignored */
} dnsq_options;

/* The size of the first version of dnsq_options: up to the end of `source`.
 * Bytes past it are padding in this version. */
#define DNSQ_OPTIONS_SIZE_1 (offsetof(dnsq_options, source) + sizeof(dnsq_addr))

/*
 * Resolves `name` (a null pointer yields no result).
 * - `server`: an IPv4 address as text, in any form inet_addr takes ("127.1"
 *   and octal parts too); when given, that server alone is asked and the
 *   configuration is not read. Text that converts to 0 or to no address
 *   (INADDR_NONE, which 255.255.255.255 also gives) yields no result.
 * - Otherwise the servers come from /tmp/resolv.conf.auto: those of the
 *   interface that `device` belongs to (asked from the zone script), or of
 *   the file's first section when `device` is null. The primary is asked
 *   first; the secondary only if the primary yields no entry.
 * - `device`: the network device every query goes out through, or null; a
 *   name of 16 or more characters yields no result. The empty text binds
 *   to no device.
 * - `timeout_ms`: how long each server may take; 0 means 10 seconds; a
 *   negative value does not wait (only a reply already there is read).
 * A name or device that can't be sent is refused (EINVAL) before the zone
 * script or the file is consulted.
 * Returns a new host entry, which may hold no address (the server answered
 * without A records), or a null pointer for no result.
 */
DNSQ_EXPORT struct hostent *dnsq_gethostbyname(const char *name, const char *device,
                                               const char *server, int timeout_ms) DNSQ_NOEXCEPT;

/*
 * One query for the A records of `name` to port 53 of `server`, through
 * `device` when it is not null, on a socket connected to the server.
 * Waits at most `timeout_us` microseconds on the monotonic clock for the
 * reply (negative: no wait, only datagrams already there are read).
 * Datagrams that are not the reply to this query (from elsewhere, shorter
 * than a header, another ID, QR clear, a question other than the query's)
 * are dropped and the wait goes on; the first reply with the query's ID and
 * question (in any ASCII case; a reply without a question is judged by its
 * ID) decides. A name, device or server
 * refused as in the table above sends nothing and opens no socket.
 * Returns a new host entry holding `name` whole in h_name and the addresses
 * of the reply's A records, or a null pointer for no result.
 */
DNSQ_EXPORT struct hostent *dnsq_get_hostent_by_name_with_timeout(const char *name,
                                                                  in_addr_t server,
                                                                  int32_t timeout_us,
                                                                  const char *device) DNSQ_NOEXCEPT;

/*
 * A query that doesn't block, for an event loop: dnsq_query_send (or
 * dnsq_query_send_to) sends it, the caller waits on the socket it returns
 * for POLLIN or POLLERR (an ICMP error, a closed port for one, comes as
 * POLLERR alone) with a timer of its own, and dnsq_query_receive reads
 * what came. The outcome and its h_errno
 * and errno are those of dnsq_get_hostent_by_name_with_timeout for the same
 * datagrams. One context per query in flight (it may sit in the caller's
 * own struct, or come from dnsq_init); it may start a new query once the
 * last one has decided, or once its socket was closed. With distinct
 * contexts both calls are safe on any number of threads.
 *
 * dnsq_query_send refuses what the transaction refuses (the same rows of
 * the table above, EINVAL; a null `ctx` too) before anything is opened.
 * Then it opens a UDP socket, non-blocking and close-on-exec, binds it to
 * `device` when that is not null, connects it to port 53 of `server`,
 * draws the ID, writes the query into `ctx` and sends it. Returns the
 * socket, which the caller owns and closes, or -1 with h_errno and errno
 * as the table says.
 */
DNSQ_EXPORT int dnsq_query_send(dnsq_ctx *ctx, const char *name, in_addr_t server,
                                const char *device) DNSQ_NOEXCEPT;

/*
 * The same query to a socket address: `server` is IPv4 or IPv6 (see
 * dnsq_addr), and `opts` (null: the defaults) gives the record type, the
 * device, the firewall mark, the source address and EDNS0; its timeout is
 * the caller's to keep. Refuses what dnsq_options and dnsq_addr say before
 * anything is opened (EINVAL; ENODEV for the device of a link-local
 * address that doesn't exist), and a name or a null `ctx` as
 * dnsq_query_send does. Then it opens a UDP socket of the server's family,
 * non-blocking and close-on-exec, binds it to the device, sets the mark
 * (EPERM without CAP_NET_ADMIN), binds the source (EADDRNOTAVAIL when it is
 * not this host's), connects it to the server, draws the ID and sends the
 * query, with an OPT record (DNSQ_EDNS_PAYLOAD, version 0, DO clear) unless
 * DNSQ_FLAG_NO_EDNS. Nothing asked for is ever left out: each failure is
 * told, with -1, h_errno NETDB_INTERNAL and that call's errno.
 * dnsq_query_receive reads its reply. A FORMERR, NOTIMP or BADVERS reply to
 * a query that carried OPT is no outcome: receive asks the same server once
 * more without OPT on the same socket, under a new ID, and tells EAGAIN; a
 * cut reply without a record (TC) is EMSGSIZE with EDNS0 as without.
 */
DNSQ_EXPORT int dnsq_query_send_to(dnsq_ctx *ctx, const char *name, const dnsq_addr *server,
                                   const dnsq_options *opts) DNSQ_NOEXCEPT;

/*
 * Reads the datagrams queued on `fd`, the socket dnsq_query_send (or
 * dnsq_query_send_to) returned for the query in `ctx`, without blocking:
 * those that are not the reply are dropped, and the first reply with the
 * query's ID and question decides, as in
 * dnsq_get_hostent_by_name_with_timeout. Returns a new host entry once a
 * reply is accepted, with the name given to the send whole in h_name
 * (h_errno 0, or NO_DATA when it holds no address; for DNSQ_TYPE_AAAA an
 * entry of AF_INET6 and 16-byte addresses). Otherwise a null pointer, and:
 * - errno EAGAIN (h_errno TRY_AGAIN) while nothing has decided: wait for
 *   POLLIN or POLLERR again, or give up and close the socket;
 * - the cause, as the table says, once the query failed;
 * - EINVAL (NETDB_INTERNAL) for a null or zeroed `ctx`, a query already
 *   decided, or an `fd` that is not the query's socket: the socket is
 *   known by its identity, not its number, so a descriptor closed since
 *   and given to another socket is told apart, and nothing is read from it
 *   (one closed and not reused gives EBADF).
 * One call reads at most 256 datagrams, so that a flood can't hold it;
 * EAGAIN after that many may leave more queued. Wait level-triggered
 * (poll, or epoll without EPOLLET), which reports them at once; an
 * edge-triggered loop would not hear of them until the next datagram.
 */
DNSQ_EXPORT struct hostent *dnsq_query_receive(dnsq_ctx *ctx, int fd) DNSQ_NOEXCEPT;

/* A new context with every byte zero, or a null pointer when out of memory.
 * Release it with dnsq_free. */
DNSQ_EXPORT dnsq_ctx *dnsq_init(void) DNSQ_NOEXCEPT;

/* Releases a context; a null pointer does nothing. */
DNSQ_EXPORT void dnsq_free(dnsq_ctx *ctx) DNSQ_NOEXCEPT;

/*
 * Writes the DNS question for the A records (class IN) of `name` at the start
 * of `question`, which must hold DNSQ_QUESTION_SIZE bytes. The name ends at
 * its first NUL or slash; one final dot (an absolute name) is dropped.
 * Returns the question's length (name length + 6), or 0 when the name is
 * refused: null, empty, more than 253 characters, with an empty label, or
 * with a label of more than 63 bytes.
 * Nothing is written when the name is refused.
 */
DNSQ_EXPORT int16_t construct_query_field(const char *name, unsigned char *question) DNSQ_NOEXCEPT;

/*
 * Appends to `entry` the addresses of the A records in the answer section of
 * `reply`, a DNSQ_PACKET_SIZE-byte packet area whose answers follow the
 * 12-byte header and a question of `question_len` bytes. Compression
 * pointers are never followed; a record yields an address when its owner
 * name is a pointer, or is written out in labels and equals the question's
 * name in the packet (ASCII case ignored). Nothing outside the packet area is read: a record that
 * would reach past it ends the walk. Returns 0 once the walk is over (errno
 * left alone), -1 when an address block can't be allocated (ENOMEM; the
 * addresses stored so far stay in the entry) or when `reply`, `entry` or its
 * address list is null (EINVAL).
 */
DNSQ_EXPORT int get_all_ip_addr_from_response_pkt(const unsigned char *reply, int question_len,
                                                  struct hostent *entry) DNSQ_NOEXCEPT;

/* A new empty host entry: null name and aliases, type and length 0, and an
 * address list of DNSQ_MAX_ADDRS null slots. Null when out of memory. */
DNSQ_EXPORT struct hostent *hostent_init(void) DNSQ_NOEXCEPT;

/* Releases an entry with its name, aliases block, address list and every
 * address block in it; a null pointer does nothing. */
DNSQ_EXPORT void hostent_free(struct hostent *entry) DNSQ_NOEXCEPT;

/* Prints each address of the entry on standard output as "a.b.c.d \n".
 * A null entry, or one without an address list, prints nothing. */
DNSQ_EXPORT void print_hostent(const struct hostent *entry) DNSQ_NOEXCEPT;

/*
 * Reads /tmp/resolv.conf.auto and writes the primary and secondary server of
 * the section named `ifname` ("#Interface <name>"), or of the first section
 * when `ifname` is null. Both locations are always written; either may be 0.
 * The file lies where anyone may write, so it is read only when nobody but
 * root and the caller's effective user can have placed it:
 * - every symbolic link followed on the way (at most 40, their targets
 *   together within PATH_MAX) is owned by root or that user;
 * - every directory from / down to the file, as resolved, is owned by root
 *   or that user, and is writable by group or others only with the sticky
 *   bit (as /tmp is);
 * - the file is a regular file owned by root or that user, writable by no
 *   one else, and not on procfs or sysfs; where its directory is writable
 *   by group or others (sticky or not), it has one hard link only.
 * It is opened by its one name, without following a link, without blocking
 * (a file under another process's lease fails at once, EAGAIN), and never
 * becomes a controlling terminal; a FIFO, a device or a directory is
 * refused without being opened. Only its
 * first 64 KiB count, and only the first 1024 characters of each line. A
 * line whose keyword or value (the address, the section's name) runs on
 * past either limit is passed over whole.
 * Returns 0 when a section was chosen, -1 when the file can't be opened, is
 * refused or holds no such section (both locations are then 0), and when a
 * location is null (the file is then not read; the other location is still
 * set to 0). errno: EINVAL, ENOENT, EACCES (refused), ENODATA, EAGAIN, or
 * what open(2) gives for a path that does not resolve (ENOTDIR, ELOOP,
 * ENAMETOOLONG, ...).
 */
DNSQ_EXPORT int dnsq_get_server(in_addr_t *primary, in_addr_t *secondary,
                                const char *ifname) DNSQ_NOEXCEPT;

/*
 * Like dnsq_get_server, for servers of both families: writes the first two
 * servers of the section, in file order, as socket addresses on port 53.
 * IPv4 lines convert exactly as for dnsq_get_server, so a section without
 * IPv6 lines gives the same servers. An IPv6 line is an address as
 * inet_pton(3) takes it, then an optional "%scope": a device name, whose
 * index it takes, or a number. A link-local server without a scope keeps
 * scope 0, for the lookup to take its device's (dnsq_device_servers fills
 * it). Passed over, taking no place: a v4-mapped address (an IPv4 server is
 * written as IPv4), an empty scope, and a device that doesn't exist when
 * the file is read. An unspecified address (0.0.0.0, ::) takes its place
 * and is none. A location with no server is all zero (AF_UNSPEC). The file,
 * its trust, its limits, the return value and errno are those of
 * dnsq_get_server.
 */
DNSQ_EXPORT int dnsq_get_servers(dnsq_addr *primary, dnsq_addr *secondary,
                                 const char *ifname) DNSQ_NOEXCEPT;

/*
 * The servers a lookup through `device` asks: the zone script's interface
 * for the device, then that section's servers as dnsq_get_servers gives
 * them; a null or empty `device` takes the file's first section and asks
 * no script. A link-local server without a scope gets the device's index.
 * Both locations are always written when not null, all zero on failure.
 * Returns 0, or -1 with errno as dnsq_gethostbyname gives for the same
 * step: EINVAL (a null location, a device of 16 or more characters), the
 * script's (ENOENT: no shell; EIO: it failed before answering; ENXIO: no
 * interface for the device), the
 * file's (ENOENT, EACCES, ENODATA, ...), or ENODEV when a link-local server
 * needs the index of a device that doesn't exist. So a daemon reads the
 * configuration once and asks the servers many times.
 */
DNSQ_EXPORT int dnsq_device_servers(const char *device, dnsq_addr *primary,
                                    dnsq_addr *secondary) DNSQ_NOEXCEPT;

/*
 * Asks the zone script for the interface that network device `device`
 * belongs to. `result` is a 16-byte field; on success all of it is written:
 * the name (at most 15 characters, empty when the script gave no answer),
 * then NUL bytes. The script's shell reads from and writes its errors to
 * /dev/null, and starts with no signal blocked or ignored. With glibc 2.34
 * or later it holds no other descriptor of the caller's (before Linux 5.9
 * that needs /proc); with other C libraries it keeps those that are not
 * close-on-exec. Returns 0 once the script was asked, -1 when an argument
 * is null (errno EINVAL) or the script could not be started (the pipe's or
 * spawn's errno); the field is then untouched. How the shell ended is not
 * looked at: a script that failed before it answered gives 0 and an empty
 * field too (the lookups tell it apart, with EIO).
 */
DNSQ_EXPORT int dnsq_get_effect_ifaces(const char *device, char *result) DNSQ_NOEXCEPT;

/* Likewise, asks the zone script for the device in effect for `name`. */
DNSQ_EXPORT int dnsq_get_effect_devices(const char *name, char *result) DNSQ_NOEXCEPT;

/*
 * The interface of `device` as the lookups take it: dnsq_get_effect_ifaces,
 * but 0 only with a name in `result`. Without one, -1 with errno EIO when
 * the script failed before it answered (its shell killed, its output
 * unreadable, an exit status of 2 or above 125: see the table above) or
 * ENXIO when it gave none; `result` is then empty. The other failures are
 * dnsq_get_effect_ifaces's, with `result` untouched. So a caller that shows
 * the interface tells why there is none as a lookup would.
 */
DNSQ_EXPORT int dnsq_device_iface(const char *device, char *result) DNSQ_NOEXCEPT;

/*
 * Blocking lookups that take options (dnsq_options; null: the defaults, so
 * EDNS0 is sent). Each server is asked in turn, the primary first, then the
 * secondary after exactly the outcomes dnsq_gethostbyname moves on after:
 * every one that gives no entry (an answer without address ends the
 * lookup). A null or all-zero (AF_UNSPEC) server is none and is not asked;
 * both none is refused (EINVAL). Each server gets `timeout_ms` of the
 * options. Results, h_errno and errno as in the table above, for the last
 * server asked; the addresses are those of the type asked (AF_INET6
 * entries, 16-byte addresses, for DNSQ_TYPE_AAAA).
 *
 * dnsq_lookup_device reads the servers of the interface that the options'
 * device belongs to (no device: the file's first section) with
 * dnsq_device_servers, then runs dnsq_lookup_servers. That runs the zone
 * script, which blocks, on every call; a daemon calls dnsq_device_servers
 * once (and again when the configuration changes) and hands the servers to
 * dnsq_lookup_servers or dnsq_lookup_start.
 */
DNSQ_EXPORT struct hostent *dnsq_lookup_servers(const char *name, const dnsq_addr *primary,
                                                const dnsq_addr *secondary,
                                                const dnsq_options *opts) DNSQ_NOEXCEPT;
DNSQ_EXPORT struct hostent *dnsq_lookup_device(const char *name,
                                               const dnsq_options *opts) DNSQ_NOEXCEPT;

/*
 * The same lookup without blocking, for an event loop: the library sends
 * the query and moves on to the next server; the loop waits on the socket
 * it is given and on the time left, then calls dnsq_lookup_step.
 *
 * The state belongs to the caller and may sit in the caller's own struct;
 * the library allocates nothing for it (only the entry of an accepted
 * answer). Before its first start, zero it whole and set `size` to
 * sizeof(dnsq_lookup_state). `size` follows the rule of dnsq_options: below
 * DNSQ_LOOKUP_STATE_SIZE_1 it is refused, and bytes past this library's
 * state, up to `size`, must be zero. Only `nsteps` and `steps` are the
 * caller's to read; `internal` is the library's.
 *
 *     int fd = dnsq_lookup_start(&lk, name, &primary, &secondary, &opts);
 *     while (fd >= 0) {
 *         struct pollfd p = {fd, POLLIN, 0};
 *         poll(&p, 1, dnsq_lookup_timeout(&lk));
 *         fd = dnsq_lookup_step(&lk, &entry);
 *     }
 *
 * - Readiness: call dnsq_lookup_step when the socket polls POLLIN or POLLERR
 *   (an ICMP error), or when dnsq_lookup_timeout's time is up; an early or
 *   extra call is harmless. Watch it level-triggered (poll, or epoll
 *   without EPOLLET): one call reads at most 256 datagrams, as
 *   dnsq_query_receive does, and may leave more queued.
 * - The descriptor: the library opens and closes it. It changes when the
 *   lookup moves on to the next server: the new socket is opened before
 *   the old one is closed, so its number differs (with epoll, the old one
 *   has left the interest list by being closed; add the new one). For that
 *   moment a lookup holds two sockets, otherwise one.
 * - Threads: one state serves one lookup at a time; distinct states may be
 *   used on any number of threads at once. Like the pair, the calls hold
 *   off thread cancellation while they run.
 */
#define DNSQ_MAX_STEPS 4

/* One query that came to an outcome: the primary's, its retry without OPT
 * (see dnsq_options), the secondary's, and its retry. A server that
 * refused the OPT record (FORMERR, NOTIMP, BADVERS) gives a step of its
 * own (edns 1, NO_RECOVERY), then its retry's (edns 0). A send that failed
 * is a step too (NETDB_INTERNAL and its errno). */
typedef struct dnsq_step {
    int32_t server;    /* 0 the primary, 1 the secondary */
    int32_t edns;      /* 1 when the query carried an OPT record */
    int32_t h_error;   /* its outcome as h_errno: 0 answered, NO_DATA, ... */
    int32_t sys_error; /* and errno; 0 when the server's answer decided */
} dnsq_step;

typedef struct dnsq_lookup_state {
    uint32_t size;                   /* sizeof(dnsq_lookup_state), set by the caller */
    int32_t nsteps;                  /* steps taken by the lookup so far */
    dnsq_step steps[DNSQ_MAX_STEPS]; /* in the order taken */
    uint64_t internal[256];          /* the library's; room for later versions */
} dnsq_lookup_state;

/* The size of the first version of dnsq_lookup_state. */
#define DNSQ_LOOKUP_STATE_SIZE_1 (offsetof(dnsq_lookup_state, internal) + 256 * sizeof(uint64_t))

/*
 * Starts a lookup of `name` in `lk`: checks the name, the options and the
 * servers as dnsq_lookup_servers does, then sends the query to the first
 * server that is not none; when that send fails, to the next. Returns the
 * socket to poll, or -1 with h_errno and errno: a refusal (EINVAL, before
 * anything is opened; EBUSY for a state whose lookup is still in flight,
 * which goes on untouched), or the failure of the last server's send. The
 * steps are cleared first; a lookup that failed at start needs no cancel.
 */
DNSQ_EXPORT int dnsq_lookup_start(dnsq_lookup_state *lk, const char *name, const dnsq_addr *primary,
                                  const dnsq_addr *secondary,
                                  const dnsq_options *opts) DNSQ_NOEXCEPT;

/*
 * Moves the lookup on: reads what came on its socket and, once the current
 * server's time is up, or it failed, asks the next. Sets *entry to null,
 * and returns:
 * - the socket to poll now (>= 0) while the lookup is pending; h_errno and
 *   errno are left alone;
 * - -1 once the lookup has decided, which releases all it held: *entry is
 *   the new entry (h_errno 0, or NO_DATA when it holds no address; errno
 *   left alone), or stays null with h_errno and errno as the blocking
 *   lookup gives them.
 * A null `lk` or `entry`, or a state with no lookup in flight (never
 * started, decided, cancelled): -1 with EINVAL (NETDB_INTERNAL), nothing
 * changed.
 */
DNSQ_EXPORT int dnsq_lookup_step(dnsq_lookup_state *lk, struct hostent **entry) DNSQ_NOEXCEPT;

/* The time until the current server's time is up, in milliseconds rounded
 * up, as poll takes it: 0 when it is up, -1 when no lookup is in flight. */
DNSQ_EXPORT int dnsq_lookup_timeout(const dnsq_lookup_state *lk) DNSQ_NOEXCEPT;

/* Ends the lookup in `lk`, if one is in flight: closes its socket and
 * releases everything, leaving the state ready for a new start; the steps
 * taken stay readable. Safe at any point: on a zeroed state, before or
 * after a step, after the lookup decided, twice; a null `lk` does nothing. */
DNSQ_EXPORT void dnsq_lookup_cancel(dnsq_lookup_state *lk) DNSQ_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DNSQ_H */
