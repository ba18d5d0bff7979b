// The one place the Russian engine turns a stop request into its cancellation error.
#pragma once

#include "OstrelService/Engines/EngineCancellation.hpp"
