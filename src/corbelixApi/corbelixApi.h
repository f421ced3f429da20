// The service API client: the request frame and every endpoint function.
#pragma once

#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/git.h"
#include "corbelixApi/parameters.h"
#include "corbelixApi/prepares.h"
#include "corbelixApi/providers.h"
#include "corbelixApi/request.h"
#include "corbelixApi/secrets.h"
#include "corbelixApi/settings.h"
#include "corbelixApi/stacks.h"
