/*
 * Checks the recording lifecycle two ways: RecordingMachine::next as a pure transition function,
 * and RecordingStateMachine as its stateful wrapper that tells subscribers of each change. The
 * applied table lists every allowed state and event pair, and any other pair must come back empty.
 * The wrapper tests show that refused events leave the state and observers untouched, that
 * unsubscribing stops delivery, and that an observer may call handle from inside its own
 * notification.
 */
#include "OstrelCore/Capture/RecordingMachine.hpp"
#include "OstrelCore/Capture/RecordingStateMachine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace ostrel;
using S = RecordingState;
using E = RecordingEvent;

namespace {

// The whole lifecycle: every pair not listed here must be refused.
const std::map<std::pair<S, E>, S> applied = {
    {{S::idle, E::detected}, S::preRoll},
    {{S::idle, E::userStartManual}, S::recording},
    {{S::preRoll, E::userConfirm}, S::recording},
    {{S::preRoll, E::userSkipOrTimeout}, S::idle},
    {{S::recording, E::inputQuiet}, S::windDown},
    {{S::recording, E::userStop}, S::finishing},
    {{S::windDown, E::userStop}, S::finishing},
    {{S::windDown, E::watchdogExpired}, S::finishing},
    {{S::windDown, E::userContinue}, S::recordingManual},
    {{S::windDown, E::inputActiveAgain}, S::recording},
    {{S::recordingManual, E::userStop}, S::finishing},
    {{S::finishing, E::fileFinalized}, S::idle},
};

TEST(RecordingMachine, EveryStateEventPairFollowsTheTable)
{
    int appliedCount = 0;
    int refusedCount = 0;
    for (auto state : allRecordingStates) {
        for (auto event : allRecordingEvents) {
            const auto next = RecordingMachine::next(state, event);
            const auto row = applied.find({state, event});
            if (row == applied.end()) {
                EXPECT_FALSE(next) << name(state) << " + " << name(event) << " should be refused";
                ++refusedCount;
            } else {
                EXPECT_EQ(next, row->second) << name(state) << " + " << name(event);
                EXPECT_NE(*next, state) << "no row leads a state to itself";
                ++appliedCount;
            }
        }
    }
    // 6 states times 10 events make 60 pairs, 12 allowed and 48 refused, so adding a state, an
    // event or a row means changing these counts and the table together.
    EXPECT_EQ(appliedCount, 12);
    EXPECT_EQ(refusedCount, 48);
}

TEST(RecordingMachine, NamesRoundTrip)
{
    // name and the Named lookups must be inverse for every value; a lookup is case-sensitive and
    // rejects empty text.
    for (auto state : allRecordingStates)
        EXPECT_EQ(recordingStateNamed(name(state)), state);
    for (auto event : allRecordingEvents)
        EXPECT_EQ(recordingEventNamed(name(event)), event);
    EXPECT_FALSE(recordingStateNamed("Idle"));
    EXPECT_FALSE(recordingEventNamed(""));
}

TEST(RecordingStateMachine, PublishesOnlyAppliedChanges)
{
    RecordingStateMachine machine;
    std::vector<S> published;
    const int token = machine.subscribe([&](S s) { published.push_back(s); });
    EXPECT_EQ(machine.state(), S::idle);

    // Each pair is an event and whether handle should accept it from the state reached so far. For
    // example, detected from preRoll and watchdogExpired from recordingManual are refused.
    const std::vector<std::pair<E, bool>> script = {
        {E::userStop, false},       {E::detected, true},        {E::detected, false},
        {E::userConfirm, true},     {E::inputQuiet, true},      {E::userContinue, true},
        {E::watchdogExpired, false}, {E::inputQuiet, false},    {E::userStop, true},
        {E::userStartManual, false}, {E::fileFinalized, true},
    };
    for (const auto& [event, expected] : script)
        EXPECT_EQ(machine.handle(event), expected) << name(event);

    // Only the six accepted events publish, one state each, in order.
    EXPECT_EQ(published, (std::vector<S>{S::preRoll, S::recording, S::windDown, S::recordingManual, S::finishing, S::idle}));
    EXPECT_EQ(machine.state(), S::idle);

    machine.unsubscribe(token);
    // After unsubscribing, an accepted event (idle to preRoll) reaches no observer.
    machine.handle(E::detected);
    EXPECT_EQ(published.size(), 6u);
}

TEST(RecordingStateMachine, ObserverMayFeedTheNextEventWhileBeingTold)
{
    RecordingStateMachine machine;
    std::vector<S> first, second;
    // When told of finishing, this observer feeds fileFinalized, so a single userStop carries the
    // machine through finishing to idle.
    machine.subscribe([&](S s) {
        first.push_back(s);
        if (s == S::finishing)
            machine.handle(E::fileFinalized);
    });
    machine.subscribe([&](S s) { second.push_back(s); });
    machine.handle(E::userStartManual);
    machine.handle(E::userStop);
    EXPECT_EQ(machine.state(), S::idle);
    EXPECT_EQ(first, (std::vector<S>{S::recording, S::finishing, S::idle}));
    // Each observer hears every state that was assigned, each exactly once.
    EXPECT_EQ(second.size(), 3u);
}

} // namespace
