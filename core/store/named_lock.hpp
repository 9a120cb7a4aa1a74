#pragma once
// A process-wide lock per name: holding one name never blocks another, and a
// name's slot lives only while someone holds or waits for it. Not reentrant.

#include <string>

namespace qm::store {

class NamedLock {
public:
    explicit NamedLock(std::string name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

private:
    std::string name_;
};

}  // namespace qm::store
