// BenchBundle: a complete application bundle in a temporary folder for the
// end-to-end benchmark: the built kestrum-mcp in Contents/Helpers/ and the
// bench peer as the application, under a bundle identifier of its own. Its
// socket lies in the real user's socket folder (created with mode 0700 only
// when missing, never changed). The destructor stops the peer and removes
// the socket and the folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "piped_process.h"

namespace kst::bench {

class BenchBundle {
public:
    BenchBundle(const std::string& helperProgram, const std::string& peerProgram);
    ~BenchBundle();
    BenchBundle(const BenchBundle&) = delete;
    BenchBundle& operator=(const BenchBundle&) = delete;

    // False, with the reason, when the bundle could not be laid out.
    bool ready(std::string& whyNot) const;

    std::string helperPath() const { return bundle_ + "/Contents/Helpers/kestrum-mcp"; }
    std::string socketPath() const;

    // Starts the bundle's application (the bench peer) with answers of the
    // given line sizes prepared, and waits until it listens. False when it
    // does not within five seconds or the socket folder is not usable.
    bool startPeer(const std::vector<std::size_t>& answerLineBytes, std::string& whyNot);

private:
    void stopPeer();

    std::string root_;
    std::string bundle_;
    std::string identifier_;
    std::string error_;
    std::unique_ptr<PipedProcess> peer_;
};

}  // namespace kst::bench
