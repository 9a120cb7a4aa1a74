/* Preloaded into every test and benchmark: a name lookup of any host but the
 * loopback one ends the process with a message, so a run that would send
 * traffic beyond this machine fails loudly instead of reaching the network.
 * Allowed are no name at all (a local bind), "localhost" and its sub-domains,
 * and addresses written as 127.x.x.x, ::1 or ::ffff:127.x.x.x. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static int is_loopback_name(const char* name) {
    if (!name) return 1;
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '.') --n; /* a fully qualified "localhost." */
    static const char localhost[] = "localhost";
    const size_t l = sizeof localhost - 1;
    if (n >= l && strncasecmp(name + n - l, localhost, l) == 0 && (n == l || name[n - l - 1] == '.')) return 1;
    struct in_addr v4;
    if (inet_pton(AF_INET, name, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    struct in6_addr v6;
    if (inet_pton(AF_INET6, name, &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return 0;
}

static void check(const char* name) {
    if (is_loopback_name(name)) return;
    static const char head[] = "loopback-only: a lookup of \"";
    static const char tail[] = "\" (tests and benchmarks talk to loopback only)\n";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, name, strlen(name));
    (void)!write(2, tail, sizeof tail - 1);
    abort();
}

#define NEXT(fn) ((__typeof__(&fn))dlsym(RTLD_NEXT, #fn))

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    check(node);
    return NEXT(getaddrinfo)(node, service, hints, res);
}

struct hostent* gethostbyname(const char* name) {
    check(name);
    return NEXT(gethostbyname)(name);
}

struct hostent* gethostbyname2(const char* name, int af) {
    check(name);
    return NEXT(gethostbyname2)(name, af);
}

int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t len, struct hostent** result,
                    int* h_errnop) {
    check(name);
    return NEXT(gethostbyname_r)(name, ret, buf, len, result, h_errnop);
}

int gethostbyname2_r(const char* name, int af, struct hostent* ret, char* buf, size_t len, struct hostent** result,
                     int* h_errnop) {
    check(name);
    return NEXT(gethostbyname2_r)(name, af, ret, buf, len, result, h_errnop);
}
