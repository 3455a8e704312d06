// The shape of every reply the server writes, and its way out: the reply
// stream as pieces of bytes, each reply ending with its own line feed.
//
// Replies are written as text, not built as an envelope value and dumped:
// the pieces give exactly the bytes of dumping the envelope, without copying
// an id, a result or data into it first. What every per-request reply adds
// after its result's own members ("resultType", "_meta" naming the server,
// and for what a client may keep, the cache hints) is made once, with the
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "wire/answer_text.h"

namespace kst::mcp {

// Takes the reply stream in pieces, in order.
using ReplySink = std::function<void(const char* bytes, std::size_t size)>;

// {"name":"kestrum","title":"Kestrum","version":serverVersion}
Json serverInfo(const std::string& serverVersion);

// The reply of a finished tool call, made ready before any byte of it leaves:
//   {"jsonrpc":"2.0","id":I,"result":{"content":[{"type":"text","text":T}],
//    "structuredContent":A,"isError":F<extras>}}
// where I is the request id's text as it dumps (written as it is), A the
// answer's compact text (the bytes its parsed value dumps to), F whether it
// reports a failure, and T the summary line (the failure's "code: message",
// or else the caller's text), a line feed when there is a summary, and A.
//
// An answer that is canonical already is written from its own bytes: escaped
// for the assistant's text, then as it stands. Any other one of moderate
// size is transcoded once, whole, as the reply is made; a larger one is
// never held in a second form: it is transcoded from its bytes twice,
// through a buffer of bounded size, once escaped and once plain.
class ToolResultReply {
public:
    // Everything the writing needs is made here: the only place where
    // memory can run out (std::bad_alloc), before any byte has been written.
    ToolResultReply(std::string_view idText, wire::AnswerText&& answer, const std::string& text,
                    std::string_view extras);

    // Hands the reply, its line feed last, to `output` in pieces. Allocates
    // nothing. Once.
    void writeTo(const ReplySink& output);

private:
    wire::AnswerText answer_;
    // Up to the escaped summary, then from "isError" on (from tailAt_) to
    // the line feed.
    std::string frame_;
    std::size_t tailAt_ = 0;
    // The compact text of an answer that is not canonical: whole when
    // `transcoded_`, else a piece of it at a time.
    std::string canonical_;
    bool transcoded_ = false;
};

// Writes the replies of one protocol object through its sink.
class ReplyWriter {
public:
    // What follows a result's own members.
    enum class Extras {
        none,
        // "resultType" and "_meta": a reply to a request that stands on its
        // own.
        perRequest,
        // The cache hints ("ttlMs", "cacheScope") and then the same.
        perRequestCacheable,
    };

    ReplyWriter(const std::string& serverVersion, ReplySink output);

    // {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message[,"data":data]}}
    // with "data" left out when it is Null.
    void error(const Json& id, std::int32_t code, const std::string& message, const Json& data);
    // {"jsonrpc":"2.0","id":id,"result":result<extras>}; `result` is an
    // Object.
    void result(const Json& id, const Json& result, Extras extras);
    // {"jsonrpc":"2.0","id":id,"result":{}}, the answer to a ping.
    void emptyResult(const Json& id);
    // {"jsonrpc":"2.0","id":id,"result":{"tools":catalogue<extras>}}: the
    // catalogue goes from where it lies straight to the sink.
    void toolList(const Json& id, Extras extras);

    // The reply of a finished tool call, ready to be written.
    ToolResultReply toolResult(std::string_view idText, wire::AnswerText&& answer, const std::string& text,
                               bool perRequest) const;
    void write(ToolResultReply& reply) { reply.writeTo(output_); }

private:
    std::string_view tail(Extras extras) const;
    void startReply(const Json& id);
    void send();

    ReplySink output_;
    // ,"resultType":"complete","_meta":{...}
    std::string perRequestExtras_;
    // ,"ttlMs":...,"cacheScope":... and then the same.
    std::string cacheableExtras_;
    // The reply being written, kept from reply to reply so that a reply
    // finds its room already there. Each is written whole and handed on
    // before the next one starts.
    std::string line_;
};

}  // namespace kst::mcp
