// OstrelService [--listen PATH] | --version: the per-user transcription
// service (see ServiceProgram.hpp).
#include "OstrelService/Program/ServiceProgram.hpp"

int main(int argc, char** argv) { return ostrel::runServiceProgram(argc, argv); }
