#pragma once
// The program's instance state, and its one owner.
//
// Each part of the program keeps what it must remember for the whole run in a
// record of its own: a struct whose members carry their first values. It
// reaches that record through instance<Record>(). The program has exactly one
// record of each type, made on first use; this header is the only place that
// holds them, so nothing else in the program is a mutable global.
//
// A test that needs a part in its first state makes a fresh record for as
// long as it lives (FreshInstance<Record>, usually a fixture's member) instead
// of resetting fields by hand; instance<Record>() gives the fresh one, and the
// one before it again afterwards. Swap records only while no other thread of
// the program runs.
//
// Records are read and written on the user thread unless the record says
// otherwise; fields the card thread, a reader thread or a signal handler
// touches are atomic, and the record's comment names them.

namespace kelvane {

template <class Record>
class FreshInstance;

template <class Record>
class Instance {
public:
    static Record& current() { return *slot(); }

private:
    friend class FreshInstance<Record>;

    static Record*& slot()
    {
        static Record program;
        static Record* inUse = &program;
        return inUse;
    }
};

// The record of its type in use: the program's own, or a test's fresh one.
template <class Record>
Record& instance()
{
    return Instance<Record>::current();
}

// What each thread keeps for itself (a worker's scratch, the mode a thread
// renders in) is a record per thread: the calling thread's one, made on its
// first use there. FreshInstance does not replace these.
template <class Record>
Record& threadInstance()
{
    static thread_local Record record;
    return record;
}

template <class Record>
class FreshInstance {
public:
    FreshInstance() : previous_(Instance<Record>::slot()) { Instance<Record>::slot() = &record_; }
    ~FreshInstance() { Instance<Record>::slot() = previous_; }
    FreshInstance(const FreshInstance&) = delete;
    FreshInstance& operator=(const FreshInstance&) = delete;

    Record& record() { return record_; }

private:
    Record record_;
    Record* previous_;
};

} // namespace kelvane
