// The template layer: documents, paths and the nested-stack walk.
#pragma once

#include "yaml/document.h"
#include "yaml/nested.h"
#include "yaml/paths.h"
#include "yaml/template.h"
