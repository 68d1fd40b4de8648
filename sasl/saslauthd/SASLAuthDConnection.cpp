#include "sasl/saslauthd/SASLAuthDConnection.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/error_log.h"
#include "mail/authdb/auth_db.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

using halvo::process::retryEintr;

namespace {

const char kAccepted[] = "OK";
const char kRefused[] = "NO";

// The text of a field buffer: its bytes up to the first zero byte.
std::string fieldText(const std::vector<char> &field)
{
    return std::string(field.data());
}

// A SHA-512 crypt() setting with the default rounds, which the hashes handed
// in by the panel have. Only the work matters: nothing is compared with it.
const char kWorkHash[] = "$6$Hq3vN8sTz1XbK5wE$";

// The field equals the text, its length included, compared in a time that
// does not depend on where they differ.
bool sameBytes(const char *field, size_t length, const char *text)
{
    return length == strlen(text) && halvo::crypto().CRYPTO_memcmp(field, text, length) == 0;
}

}  // namespace

ClientPrematureClosed::ClientPrematureClosed()
    : halvo::Error("client unexpectedly closed connection")
{
}

SASLAuthDConnection::SASLAuthDConnection(int descriptor)
    : descriptor_(descriptor),
      header_(2),
      fields_{&login_, &password_, &service_, &realm_}
{
    if (retryEintr([&] { return fcntl(descriptor_.get(), F_SETFL, O_NONBLOCK); }) == -1)
        throw halvo::SystemError("fcntl", errno);
    current_ = &header_;
    expected_ = 2;
    position_ = 0;
    lastActivity_ = std::time(nullptr);
}

SASLAuthDConnection::~SASLAuthDConnection()
{
    if (!password_.empty())
        explicit_bzero(password_.data(), password_.size());
}

bool SASLAuthDConnection::readChunk()
{
    if (position_ == expected_)
        return true;
    const size_t wanted = expected_ - position_;
    const ssize_t result =
        retryEintr([&] { return read(descriptor_.get(), current_->data() + position_, wanted); });
    const int error = errno;
    halvo_log(LOG_DEBUG, "read(%d, &buf, %zu)=%zd", descriptor_.get(), wanted, result);
    if (result > 0) {
        position_ = static_cast<std::uint16_t>(position_ + result);
        return static_cast<size_t>(result) == wanted;
    }
    if (result == 0)
        throw ClientPrematureClosed();
    if (error == EAGAIN || error == EWOULDBLOCK)
        return false;
    throw halvo::SystemError("read failed", error);
}

bool SASLAuthDConnection::processInput()
{
    for (;;) {
        if (!readChunk()) {
            lastActivity_ = std::time(nullptr);
            return false;
        }
        halvo_log(LOG_DEBUG, "processing client data chunk [state=%d]", state_);
        if (state_ % 2 == 1) {
            ++state_;
            if (state_ == 8) {
                checkAndReply();
                lastActivity_ = std::time(nullptr);
                return true;
            }
            current_ = &header_;
            expected_ = 2;
            position_ = 0;
            continue;
        }
        const int field = state_ / 2;
        const std::uint16_t length = static_cast<std::uint16_t>(
            (static_cast<unsigned char>(header_[0]) << 8) | static_cast<unsigned char>(header_[1]));
        ++state_;
        current_ = fields_[field];
        current_->assign(static_cast<size_t>(length) + 1, '\0');
        expected_ = length;
        position_ = 0;
    }
}

void SASLAuthDConnection::checkAndReply()
{
    const std::string address = fieldText(login_) + "@" + fieldText(realm_);
    SuppliedPassword supplied = {password_.data(), password_.size() - 1, false};
    const int result = auth_db_get_user(address.c_str(), comparePassword, &supplied);
    if (result != 0 && !supplied.hashed)
        spendCheckWork(supplied);
    const char *text = result == 0 ? kAccepted : kRefused;
    if (result > 0)
        halvo_log(LOG_WARNING, "failed mail authenticatication attempt for user '%s' (password len=%zd)",
                  address.c_str(), static_cast<ssize_t>(password_.size() - 1));
    const size_t length = strlen(text);
    header_.assign(length + 2, '\0');
    header_[0] = static_cast<char>((length >> 8) & 0xff);
    header_[1] = static_cast<char>(length & 0xff);
    memcpy(header_.data() + 2, text, length);
    current_ = &header_;
    position_ = 0;
    expected_ = static_cast<std::uint16_t>(header_.size());
}

bool SASLAuthDConnection::writeReply()
{
    size_t amount = header_.size() - position_;
    halvo_log(LOG_DEBUG, "attempt to write(%d, &buf, %zu)", descriptor_.get(), amount);
    ssize_t written;
    for (;;) {
        // send() rather than write(): a client gone before its reply must
        // not end the daemon with SIGPIPE.
        written = send(descriptor_.get(), header_.data() + position_, amount, MSG_NOSIGNAL);
        if (written != -1)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            amount /= 2;
            if (amount > 0)
                continue;
        }
        throw halvo::SystemError("write", errno);
    }
    if (written == 0)
        return false;
    position_ = static_cast<std::uint16_t>(position_ + written);
    return position_ == header_.size();
}

int comparePassword(const char *address, const char *password, int flags, void *supplied)
{
    if ((flags & (AUTH_USER_DISABLED | AUTH_DOMAIN_DISABLED)) != 0)
        return 1;
    SuppliedPassword &given = *static_cast<SuppliedPassword *>(supplied);
    if ((flags & AUTH_USER_CRYPTED) != 0) {
        errno = 0;
        // crypt() reads up to the first zero byte; such a field is hashed
        // all the same, so that it costs what any other refusal costs.
        const char *hashed = crypt(given.text, password);
        given.hashed = true;
        // libxcrypt answers a failure with a token that begins with "*",
        // which no hash does.
        if (hashed == nullptr || hashed[0] == '*') {
            halvo_log(LOG_WARNING, "cannot crypt password: %s", strerror(errno != 0 ? errno : EINVAL));
            return -1;
        }
        const bool whole = memchr(given.text, '\0', given.length) == nullptr;
        return whole && sameBytes(hashed, strlen(hashed), password) ? 0 : 1;
    }
    return sameBytes(given.text, given.length, password) ? 0 : 1;
}

void spendCheckWork(const SuppliedPassword &supplied)
{
    // The result, and a failure (a field longer than crypt() takes fails
    // at once, as it does against a stored hash), are of no interest.
    crypt(supplied.text, kWorkHash);
}

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
