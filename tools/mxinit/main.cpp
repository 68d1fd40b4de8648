// mxinit: the initial configuration of Postfix for the panel, run once by
// the installer. Arguments are ignored. The library's log hooks stay at
// their console printer.
#include "foundation/errors/FatalReport.h"
#include "tools/mxinit/ConfigurePostfix.h"

int main(int argc, char** argv)
{
    return halvo::runMain([](int, char**) { return halvo::mail::postfix::configurePostfix(); }, argc, argv);
}
