// The whole library: #include "zarvo/zarvo.hpp", link with `pkg-config --libs zarvo`.
#pragma once

#include "zarvo/archive.hpp"
#include "zarvo/error.hpp"
#include "zarvo/io.hpp"
#include "zarvo/report.hpp"
#include "zarvo/version.hpp"
