#ifndef HALVO_TOOLS_COMMON_FEATURES_FEATURESREPORT_H
#define HALVO_TOOLS_COMMON_FEATURES_FEATURESREPORT_H

// The feature report of "--features": 59 PHP assignments on stdout that tell
// the panel what this mail server supports. Its SMTP_Server line
// ($features['SMTP_Server'] = "Postfix";) is what the installer reads to
// learn the mail server type.

#include <cstddef>

#include "foundation/syslib/features.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Lines 1 to 58 of the report, in order, with their fixed values ("true",
// "false" or a text).
inline constexpr std::size_t kFixedFeatureCount = 58;
extern const feature_pair FeaturesReport[kFixedFeatureCount];

// The key of line 59, whose value is postfixSupportsSddTransportMaps().
inline constexpr char kSddTransportMapsFeature[] = "SDD_Transport_Maps";

// The command handler: prints the 58 fixed lines with print_feature, then
// asks the version probe and prints line 59; 0. Every argument is ignored.
// A failing probe raises its exception after the 58 lines are printed.
int printFeaturesReport(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
