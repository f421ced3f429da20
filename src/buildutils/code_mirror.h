// Keeping the program's own folders out of functions' code. A code location
// that leads to the project root (CodeUri: ./) or above it takes in the
// work folder .corbelix (earlier packages, deployment records) and sam's
// .aws-sam: every deploy would package a little more, and a build directory
// inside .corbelix would be copied into itself. Such a location is pointed
// at a mirror of its directory without those folders.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace buildutils {

// Where the mirrors lie, relative to the project root.
inline constexpr std::string_view mirrorsDir = ".corbelix/.mirror";

// The property through which a resource of the type names its code
// (CodeUri, ContentUri, Code, Content), or a nested template (Location,
// TemplateURL); null for other types.
const char* CodeLocationKey(const std::string& type);
const char* NestedLocationKey(const std::string& type);

// The mirrors one build has made: the mirror's path by the directory it
// mirrors (canonical).
struct CodeMirrors {
  std::map<std::string, std::string> made;
};

// A mirror of dir (a directory of the project, or one above it) without the
// project's .corbelix and .aws-sam: the same tree, its files hard links
// (copies where a link cannot be made), made once per build inside
// .corbelix/.mirror and replacing the mirror of an earlier build. Returns
// its path, absolute.
platform::Result<std::string> MirrorWithoutWorkFolder(CodeMirrors& mirrors, const std::string& dir);

// A mirror of dir as MirrorWithoutWorkFolder makes it, placed where a path
// leading out of dir ("../shared/config.yml") leads from the mirror to what
// it leads to from dir: the mirror lies at dir's canonical path below
// .corbelix/.mirror/tree, and every other entry of each directory above dir
// is a symbolic link there to the original. Returns its path, absolute.
platform::Result<std::string> MirrorInItsTree(CodeMirrors& mirrors, const std::string& dir);
// What a path inside MirrorInItsTree's mirrors stands for in the project's
// own tree; any other path as it is.
std::string UnmirroredPath(const std::string& path);
// Removes MirrorInItsTree's mirrors with their links, which nothing but the
// tool run in them should come across.
platform::Status RemoveTreeMirrors();

// Points the function and layer code locations of the template at
// templateFile that lead to a directory holding the work folder at its
// mirror, and writes the template back when it changed. Locations resolve
// from baseDir, or from the template's directory when baseDir is empty;
// with nestedToo the local nested templates are done the same way, from the
// same baseDir. Only templates inside .corbelix are changed. The mirrors
// are the build's.
platform::Status KeepWorkFolderOutOfCode(CodeMirrors& mirrors, const std::string& templateFile,
                                         const std::string& baseDir, bool nestedToo);

}  // namespace buildutils
