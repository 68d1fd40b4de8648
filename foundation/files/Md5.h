#ifndef HALVO_FOUNDATION_FILES_MD5_H
#define HALVO_FOUNDATION_FILES_MD5_H

// The MD5 digest (RFC 1321) that names the lock files (locked_file.h). It
// serves as a name, not as a guard: the lock-file name of a path need not
// resist a forger, only stay the same for every program. It is computed here
// so that a command that locks a file does not have to load OpenSSL's
// libcrypto and its start-up work for sixteen bytes. Nothing here fails.

#include <stddef.h>
#include <stdint.h>

namespace halvo {

class Md5 {
public:
    static const size_t kDigestLength = 16;

    Md5();
    // Adds length bytes to the message.
    void update(const void *data, size_t length);
    // Ends the message and writes its digest; the object then starts anew.
    void finish(unsigned char digest[kDigestLength]);

private:
    void transform(const unsigned char block[64]);

    uint32_t state_[4];
    uint64_t length_;  // bytes of the message so far
    unsigned char buffer_[64];
};

}  // namespace halvo

#endif
