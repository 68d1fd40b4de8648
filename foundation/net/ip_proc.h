#ifndef HALVO_FOUNDATION_NET_IP_PROC_H
#define HALVO_FOUNDATION_NET_IP_PROC_H

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the text begins with "127.", or is an IPv6 address equal to ::1 or
// an IPv4-mapped address in 127.0.0.0/8 (::ffff:127.x.y.z); otherwise 0.
int ip_is_loopback(const char* address);

// 1 when both texts are IPv4 addresses with equal bytes, or else both IPv6
// addresses with equal bytes; otherwise 0.
int ip_equal(const char* a, const char* b);

// 1 when both texts are addresses of one family (IPv4 tried first) whose
// first prefix_length bits are equal, the length capped at 32 or 128; a
// length of 0 matches any two addresses of one family. Otherwise 0.
int ip_prefix_match(const char* a, const char* b, unsigned short prefix_length);

#ifdef __cplusplus
}
#endif

#endif
