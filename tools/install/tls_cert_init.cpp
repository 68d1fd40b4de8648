// tls-cert-init: the install step's default TLS certificate of Postfix's
// smtpd. mxinit points smtpd_tls_cert_file, and smtpd_tls_key_file with it,
// at one file in Postfix's configuration directory; without that file
// STARTTLS on port 25 fails and the smtps service on port 465 resets every
// client. On a fresh machine the panel's installer would put a certificate
// there; this program makes a self-signed one in its place: a new RSA key
// and a certificate for ten years whose subject is the host's name (CN, the
// name uname -n gives), both in one PEM file, mode 0600, owned by the user
// who runs it (root in the install step). Whatever stands at the path
// already, a link even a dangling one included, is kept (CreateOnce.h).
//
// usage: tls-cert-init PATH
//
// It prints "created PATH" or "kept PATH" on stdout. The key and the
// certificate are written by the openssl program into a new file beside the
// target, which is renamed into place only once both are complete; on a
// failure openssl's report (or the system's error) goes to stderr, the new
// file is removed and the status is 1.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>

#include <unistd.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "foundation/process/ExecCmd.h"
#include "tools/install/CreateOnce.h"

namespace {

const char* const kOpenssl = "/usr/bin/openssl";
const char* const kValidDays = "3650";

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        throw halvo::SystemError("gethostname", errno);
    return name;
}

// The subject as openssl's -subj reads it: "/CN=" and the name, with the
// characters that would start another attribute or value escaped.
std::string subjectOf(const std::string& name)
{
    std::string subject = "/CN=";
    for (char c : name) {
        if (c == '/' || c == '+' || c == '=' || c == '\\')
            subject += '\\';
        subject += c;
    }
    return subject;
}

bool createCertificate(const char* path)
{
    try {
        halvo::ReplacementFile pem(path);
        halvo::ExecCmd openssl(kOpenssl);
        for (const std::string& word :
             {std::string("req"), std::string("-x509"), std::string("-batch"), std::string("-newkey"),
              std::string("rsa:2048"), std::string("-noenc"), std::string("-days"), std::string(kValidDays),
              std::string("-subj"), subjectOf(hostName()), std::string("-keyout"), pem.path(),
              std::string("-out"), pem.path()})
            openssl.addArgument(word);
        openssl.runAndCheck();
        pem.replace(0600);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 64;
    }
    return halvo::statusOfRun([&] { return halvo::install::createOnce(argv[1], "TLS certificate", createCertificate); });
}
