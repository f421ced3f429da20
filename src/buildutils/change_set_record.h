// The change set a local build created, as the deploy flow and the stage
// processes hand it on: pipeline 1 in a two-line text file (ARN, then stack
// ID), pipeline 2 in a YAML map with the keys Id and StackId. Override
// scripts and deploy-specification steps may write either file themselves.
#pragma once

#include <string>

#include "platform/result.h"

namespace buildutils {

struct ChangeSetRecord {
  std::string Id;       // the change set's ARN
  std::string StackId;  // the ARN of its CloudFormation stack
  // YAML only: CloudFormation's reason when the change set held no
  // changes; Id is then empty, as no change set is left to execute.
  std::string NoChanges;
};

enum class ChangeSetFile {
  Lines,  // .corbelix/changeset.info
  Yaml,   // .corbelix/changeset-info.yaml
};

// The file's path, relative to the project root.
const std::string& ChangeSetRecordPath(ChangeSetFile file);

// The record with both values present and not empty (or, in the YAML
// file, one that says there were no changes). Error codes:
// "Unreadable" (the file cannot be read or parsed; the message is the
// cause), "NotMap" (YAML that is no map), "LineTooLong" (a line over
// 64 KiB), "NoId", "NoStackId".
platform::Result<ChangeSetRecord> ReadChangeSetRecord(ChangeSetFile file);

// Replaces the file whole (mode 0644); a failure leaves the old one.
platform::Status WriteChangeSetRecord(ChangeSetFile file, const ChangeSetRecord& record);

}  // namespace buildutils
