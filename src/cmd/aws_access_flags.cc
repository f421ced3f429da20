#include "cmd/aws_access_flags.h"

namespace cmd {

void addAwsAccessFlags(Command& c) {
  c.Flags().String("aws-profile", "", "", "AWS profile name");
  c.Flags().String("access-key-id", "", "", "AWS access key ID").SetUse(Flag::Use::Header);
  c.Flags().String("secret-access-key", "", "", "AWS secret access key");
  c.Flags().String("session-token", "", "", "AWS session token").SetUse(Flag::Use::Header);
}

}  // namespace cmd
