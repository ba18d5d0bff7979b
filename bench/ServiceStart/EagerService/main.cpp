// OstrelServiceEager: the service as every start was before its engines
// became a module loaded by the first job: it loads them before it listens.
// Built for the start benchmark only, which measures what the shipped start saves.
#include "OstrelService/Program/ServiceProgram.hpp"

int main(int argc, char** argv)
{
    ostrel::ServiceProgramOptions options;
    options.loadEnginesAtStart = true;
    return ostrel::runServiceProgram(argc, argv, options);
}
