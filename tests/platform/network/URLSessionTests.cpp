// The URL session against the local HTTPS test server: what goes out, what comes back, and on
// which queue.
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/network/URLSession.h"
#include "NetworkTestSupport.h"
#include "support/RawTLSServer.h"

namespace networktests {
namespace {

using platform::urlerror::kBadURL;
using platform::urlerror::kCancelled;

// Tests here install an answer on server_, start a request and wait on its Completion before
// reading the outcome, a tuple of body, response and error at positions 0, 1 and 2. The wait is
// asserted, so a request that never completes ends the test there instead of reading an empty
// result.
class URLSessionTest : public NetworkTest {};

TEST_F(URLSessionTest, ReadsStatusHeadersAndBody) {
  server_.on("GET", "/api/thing",
             Answer::json(R"({"status":"success"})", 201).header("X-Answer", "forty two").header("Set-Cookie", "a=1")
                 .header("Set-Cookie", "b=2"));
  URLRequest request(server_.url("/api/thing"));
  request.setValue("application/json", "Content-Type");
  request.setValue("Pixel", "User-Agent");
  auto done = start(request);

  ASSERT_TRUE(done.wait());
  auto& [body, response, error] = done.value();
  ASSERT_FALSE(error) << describe(error);
  EXPECT_EQ(bodyText(body), R"({"status":"success"})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 201);
  EXPECT_EQ(response->url, server_.url("/api/thing"));
  // Set as "X-Answer" and looked up as "x-answer": a response header is found whatever the case of
  // its name.
  EXPECT_EQ(response->value("x-answer"), "forty two");
  EXPECT_EQ(response->value("Content-Type"), "application/json");
  EXPECT_EQ(response->expectedContentLength(), body->size());
  std::vector<std::string> cookies;
  // Walks the raw header list because a lookup by name gives one value, while the two Set-Cookie
  // lines have to survive as separate entries in the order the server sent them.
  for (const auto& [name, value] : response->headers) {
    if (platform::headerNameEquals(name, "Set-Cookie")) cookies.push_back(value);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

  auto seen = server_.requests("/api/thing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Pixel");
  EXPECT_TRUE(seen[0].header("Accept-Encoding").has_value()) << "gzip answers are asked for";
  EXPECT_FALSE(seen[0].header("Expect").has_value());
}

TEST_F(URLSessionTest, ScriptedAnswersComeInOrderAndTheServerCountsHits) {
  // What later suites lean on: failures before success, per-request answers, hit counters.
  server_.failThenServe("GET", "/files/video.mp4", 2, Answer::bytes("video"));
  server_.on("POST", "/echo", [](const testsupport::RecordedRequest& request) {
    return Answer::text(request.method + " " + request.target + " " + request.body);
  });
  std::vector<long> statuses;
  // One request at a time, each waited for before the next starts, so the statuses line up with
  // the script: hits 1 and 2 get 503, hits 3 and 4 get the video.
  for (int i = 0; i < 4; ++i) {
    auto done = start(URLRequest(server_.url("/files/video.mp4")));
    ASSERT_TRUE(done.wait());
    statuses.push_back(done.get<1>()->statusCode);
  }
  EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200, 200}));
  EXPECT_EQ(server_.hits("/files/video.mp4"), 4u);

  URLRequest echo(server_.url("/echo?a=%20"));
  echo.method = "POST";
  echo.body = platform::dataFromString("payload");
  auto done = start(echo);
  ASSERT_TRUE(done.wait());
  // The query belongs to the recorded target, and its "%20" arrives still escaped. The hit counter
  // below goes by the path alone, so "/echo" counts this request although it was sent with a
  // query.
  EXPECT_EQ(bodyText(done.get<0>()), "POST /echo?a=%20 payload");
  EXPECT_EQ(server_.hits("/echo"), 1u);
  EXPECT_EQ(server_.hits("/never"), 0u);
}

TEST_F(URLSessionTest, HTTPErrorStatusesAreAnswersNotErrors) {
  struct Case {
    int status;
    std::string body;
  };
  // The 500 carries a body that claims success, and 204 and 503 carry nothing. In each case the
  // error must stay empty and the status must reach the caller, who has to judge it; the session
  // does not turn it into a failure.
  for (const Case& c : {Case{404, "<html>missing</html>"}, Case{500, R"({"status":"success"})"}, Case{204, ""},
                        Case{503, ""}}) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status/" + std::to_string(c.status);
    server_.on("GET", path, Answer::html(c.body, c.status));
    auto done = start(URLRequest(server_.url(path)));
    ASSERT_TRUE(done.wait());
    auto& [body, response, error] = done.value();
    ASSERT_FALSE(error) << describe(error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, c.status);
    // An empty answer is an empty body, never "no body".
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(bodyText(body), c.body);
  }
}

TEST_F(URLSessionTest, GzipAnswerArrivesDecoded) {
  std::string json = "[";
  for (int i = 0; i < 2000; ++i) json += R"({"id":"campaign",)" + std::to_string(i) + "},";
  // Overwrites the comma left after the last of the 2000 pieces, so the text closes with "]" and
  // keeps its length.
  json.back() = ']';
  server_.on("GET", "/gz", Answer::json(json).gzipped());
  auto done = start(URLRequest(server_.url("/gz")));

  ASSERT_TRUE(done.wait());
  auto& [body, response, error] = done.value();
  ASSERT_FALSE(error) << describe(error);
  EXPECT_EQ(response->value("Content-Encoding"), "gzip");
  // The announced length counts the compressed bytes on the wire, while the body handed over is
  // the decoded text. A caller can't use expectedContentLength as the size of a gzip body.
  EXPECT_LT(*response->expectedContentLength(), json.size()) << "it really went compressed";
  EXPECT_EQ(bodyText(body), json);
}

// Bytes that differ from one position and one seed to the next, so a misplaced, lost or
// stale piece shows. Compressible ones repeat every 4093 bytes (no divisor of a buffer size).
std::string patterned(std::size_t size, unsigned seed, bool compressible = false) {
  std::string out(size, '\0');
  // The seed picks the starting state, so two seeds give different sequences, and the same size
  // and seed give the same bytes again on every run.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (compressible && i >= 4093) {
      // Copies the byte one period back: position 4093 repeats position 0, 4094 repeats 1, and so
      // on. That gives gzip something to shrink while neighbouring bytes still differ.
      out[i] = out[i - 4093];
      continue;
    }
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, since the low bits of a generator of this kind repeat after
    // very few steps.
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

// Large bodies take other paths than small ones: growth when no length is announced, and
// memory that earlier bodies gave back.
TEST_F(URLSessionTest, LargeBodiesArriveByteForByte) {
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool gzip;
  };
  const Case cases[] = {
      {"announced", std::size_t{5} << 20, false, false},
      {"chunked, grows", std::size_t{5} << 20, true, false},
      {"gzip, grows past the announced length", std::size_t{5} << 20, false, true},
      {"odd size", (std::size_t{5} << 20) + 4093, false, false},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed for each case: bytes left over from the body before it would not match, even
    // where two cases have the same size.
    const std::string bytes = patterned(c.size, seed++, c.gzip);
    Answer answer = Answer::bytes(bytes);
    if (c.chunked) answer = answer.chunkedBody();
    if (c.gzip) answer = answer.gzipped();
    server_.on("GET", "/large", answer);
    auto done = start(URLRequest(server_.url("/large")));
    ASSERT_TRUE(done.wait(30s));
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
    ASSERT_EQ(done.get<0>()->size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints one sentence and not two bodies of 5
    // MiB.
    EXPECT_TRUE(bodyText(done.get<0>()) == bytes) << "the body differs from what was sent";
  }
  // A large body cut short and one cancelled midway end as any other.
  server_.on("GET", "/cut", Answer::bytes(patterned(std::size_t{12} << 20, 7)).truncated(std::size_t{1} << 20));
  auto cut = start(URLRequest(server_.url("/cut")));
  expectURLError(cut, platform::urlerror::kNetworkConnectionLost);
  // 12 MiB in pieces of 64 KiB makes 192 pieces, and at 20 ms apart they take nearly four seconds.
  // The cancel below, sent once the server has seen the request, therefore lands while the body is
  // still arriving.
  server_.on("GET", "/cancelled", Answer::bytes(patterned(std::size_t{12} << 20, 8)).dripped(std::size_t{64} << 10, 20ms));
  Completion cancelled;
  auto task = URLSession::shared()->dataTask(URLRequest(server_.url("/cancelled")), cancelled.callback());
  task->resume();
  ASSERT_TRUE(server_.waitForHits("/cancelled", 1));
  task->cancel();
  expectURLError(cancelled, kCancelled);

  // Many 1 MiB bodies one after another, five at a time: each is its own, none shows bytes of
  // an earlier one whose memory it may reuse.
  constexpr int kFiles = 10;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(patterned(std::size_t{1} << 20, 100 + i));
    server_.host("/mib/" + std::to_string(i), files.back());
  }
  // Waves of five: files 0 to 4, then 5 to 9. The inner loops run to first + 5 without checking
  // kFiles, so kFiles must stay a multiple of five or files[i] would be read past its end.
  for (int first = 0; first < kFiles; first += 5) {
    std::vector<Completion> wave;
    for (int i = first; i < first + 5; ++i) wave.push_back(start(URLRequest(server_.url("/mib/" + std::to_string(i)))));
    for (int i = first; i < first + 5; ++i) {
      auto& done = wave[i - first];
      ASSERT_TRUE(done.wait(30s)) << i;
      ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
      EXPECT_TRUE(bodyText(done.get<0>()) == files[i]) << "body " << i << " differs";
      done.get<0>().reset();  // given back before the next wave, as a caller would
    }
  }
}

TEST_F(URLSessionTest, SendsTheTargetExactlyAsBuilt) {
  // Encoded slashes, dot segments, a double slash, an escaped "%" and query bytes all stay.
  const std::string target = "/api/impressions//a%2Fb/./c/../finished%3F?k=a%20b%26c&x=%2541&=&y";
  // Nothing is installed for this path, hence the 404. The server records the request all the
  // same, and the record is what the test is after: a client that tidied the path would change the
  // target seen there.
  auto done = start(URLRequest(server_.url(target)));
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.get<1>()->statusCode, 404);

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, target);
}

TEST_F(URLSessionTest, PostBodies) {
  server_.on("POST", "/api/impressions/1", Answer::json(R"({"status":"success"})"));

  URLRequest noBody(server_.url("/api/impressions/1"));
  noBody.method = "POST";
  noBody.setValue("application/json", "Content-Type");
  URLRequest emptyBody = noBody;
  emptyBody.body = Data{};
  URLRequest withBody = noBody;
  withBody.body = platform::dataFromString(std::string(200'000, 'x') + "\xff\x00end");

  // A missing body and an empty one must look alike on the wire: both POSTs announce a
  // Content-Length of 0. The records are cleared before each request so that exactly one is left
  // to inspect.
  for (const URLRequest* request : {&noBody, &emptyBody, &withBody}) {
    server_.clearRequests();
    auto done = start(*request);
    ASSERT_TRUE(done.wait());
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    const std::string expected = request->body ? platform::stringFromData(*request->body) : "";
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(seen[0].body, expected);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  }
}

TEST_F(URLSessionTest, OtherMethods) {
  server_.on("PUT", "/r", Answer::text("put"));
  server_.on("DELETE", "/r", Answer::text("deleted"));
  server_.host("/r", "hosted bytes", "text/plain");

  URLRequest put(server_.url("/r"));
  put.method = "PUT";
  put.body = platform::dataFromString("new");
  URLRequest del(server_.url("/r"));
  del.method = "DELETE";
  URLRequest head(server_.url("/r"));
  head.method = "HEAD";

  auto putDone = start(put);
  auto deleteDone = start(del);
  auto headDone = start(head);
  ASSERT_TRUE(putDone.wait() && deleteDone.wait() && headDone.wait());
  EXPECT_EQ(bodyText(putDone.get<0>()), "put");
  EXPECT_EQ(bodyText(deleteDone.get<0>()), "deleted");
  ASSERT_FALSE(headDone.get<2>()) << describe(headDone.get<2>());
  EXPECT_EQ(bodyText(headDone.get<0>()), "");
  // HEAD announces the length a GET would have had, 12 for "hosted bytes", and delivers an empty
  // body. A session that waited for those 12 bytes would hang or report a lost connection.
  EXPECT_EQ(headDone.get<1>()->expectedContentLength(), 12u);

  auto puts = server_.requests();
  // The three requests run at the same time and may reach the server in any order, so the PUT is
  // found by its method and not by its index.
  auto putRecord = std::find_if(puts.begin(), puts.end(), [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(putRecord, puts.end());
  EXPECT_EQ(putRecord->body, "new");
}

TEST_F(URLSessionTest, HeaderFieldsGoOutAsSetInOrder) {
  testsupport::RawTLSServer raw;
  URLRequest request(raw.url("/api/impressions/7"));
  request.method = "POST";
  request.setValue("application/json", "Content-Type");
  request.setValue("Bearer ", "Authorization");  // an empty token: the trailing space stays
  request.setValue("", "X-Empty");                // an empty value is sent, not dropped
  request.setValue("second", "X-Order");
  auto done = start(request);
  ASSERT_TRUE(done.wait());
  ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());

  ASSERT_EQ(raw.requests().size(), 1u);
  auto lines = testsupport::RawTLSServer::headerLines(raw.requests()[0]);
  // A line that is missing gets the position lines.size(). Checking that the last header lies
  // below that, and that the others come before it in a rising chain, therefore proves that all
  // four were sent.
  auto position = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto contentType = position("Content-Type: application/json");
  const auto authorization = position("Authorization: Bearer ");
  const auto empty = position("X-Empty:");
  const auto order = position("X-Order: second");
  ASSERT_LT(order, static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
  EXPECT_LT(contentType, authorization);
  EXPECT_LT(authorization, empty);
  EXPECT_LT(empty, order);
  // A POST without a body still states its length.
  EXPECT_LT(position("Content-Length: 0"), static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
}

TEST_F(URLSessionTest, AnswersThatAreNotHTTP) {
  testsupport::RawTLSServer raw;
  struct Case {
    std::string reply;
    long code;
  };
  // A connection that ends without a single byte counts as lost; one that delivers bytes which are
  // not an HTTP status line counts as a bad server response. Callers can tell the two apart by the
  // code.
  for (const Case& c : {Case{"", platform::urlerror::kNetworkConnectionLost},
                        Case{"SURPRISE\r\n\r\n", platform::urlerror::kBadServerResponse}}) {
    SCOPED_TRACE(c.reply);
    raw.setReply(c.reply);
    auto done = start(URLRequest(raw.url("/x")));
    expectURLError(done, c.code);
  }
}

TEST_F(URLSessionTest, RefusesHeaderInjection) {
  // CR LF, a bare LF and a NUL byte. The last string is built with an explicit length of 3, as its
  // constructor would otherwise stop at the NUL and leave a harmless "a".
  for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    URLRequest request(server_.url("/h"));
    request.setValue(value, "Authorization");
    auto done = start(request);
    expectURLError(done, kBadURL);
    EXPECT_EQ(done.get<2>()->debugDescription().find("X-Injected"), std::string::npos)
        << "the value is never quoted";
  }
  URLRequest badName(server_.url("/h"));
  // Written straight into the header list, past setValue, so the refusal has to come when the
  // request is started. A space is not allowed in a header name.
  badName.headers.emplace_back("Bad Name", "v");
  auto done = start(badName);
  expectURLError(done, kBadURL);

  // None of the four requests got as far as the server: the check comes before anything is sent.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(URLSessionTest, CompletesExactlyOnceOnTheDelegateQueue) {
  auto session = URLSession::shared();
  ASSERT_TRUE(session->delegateQueue());
  EXPECT_NE(session->delegateQueue(), platform::DispatchQueue::main());
  EXPECT_EQ(session->delegateQueue()->kind(), platform::DispatchQueue::Kind::Serial);

  server_.on("GET", "/ok", Answer::text("ok"));
  // Success, HTTP error, early failure and cancellation all arrive the same way.
  URLRequest plain("http://127.0.0.1:1/never");
  Completion ok = start(URLRequest(server_.url("/ok")));
  Completion notFound = start(URLRequest(server_.url("/nothing")));
  Completion refused = start(plain);
  Completion cancelled;
  auto task = session->dataTask(URLRequest(server_.url("/ok")), cancelled.callback());
  // Cancelled without ever being resumed. Such a task must still call back, on the same queue as
  // the others, or its caller would wait forever.
  task->cancel();

  for (Completion* done : {&ok, &notFound, &refused, &cancelled}) {
    ASSERT_TRUE(done->wait());
    EXPECT_EQ(done->queue(), session->delegateQueue());
    EXPECT_FALSE(done->arrivedOnMainQueue());
  }
  // Late cancels and resumes do not call again; a sync on the serial queue flushes anything posted.
  task->resume();
  task->cancel();
  session->delegateQueue()->sync([] {});
  for (Completion* done : {&ok, &notFound, &refused, &cancelled}) EXPECT_EQ(done->callCount(), 1u);
  EXPECT_EQ(task->state(), platform::URLSessionTaskState::Completed);
}

TEST_F(URLSessionTest, ManyConcurrentTasksEachCompleteOnceWithTheirOwnBody) {
  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) server_.host("/files/" + std::to_string(i), "file " + std::to_string(i));
  std::vector<Completion> all(kCount);
  for (int i = 0; i < kCount; ++i) {
    // All 60 are started before the first is waited for, so they overlap. Body i must read "file
    // i", which fails if two transfers mix up their buffers or their callbacks.
    URLSession::shared()->dataTask(URLRequest(server_.url("/files/" + std::to_string(i))), all[i].callback())->resume();
  }
  std::set<std::thread::id> threads;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(all[i].wait()) << i;
    EXPECT_EQ(bodyText(all[i].get<0>()), "file " + std::to_string(i)) << describe(all[i].get<2>());
    threads.insert(all[i].thread());
  }
  URLSession::shared()->delegateQueue()->sync([] {});
  for (auto& done : all) EXPECT_EQ(done.callCount(), 1u);
  // One hit per file: no request was quietly sent a second time.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(server_.hits("/files/" + std::to_string(i)), 1u);
}

TEST_F(URLSessionTest, CancelEndsARunningTaskAtOnce) {
  // The answer takes 4 seconds and the limit below is 2, so a completion in time can't be the
  // answer arriving; it has to come from the cancel.
  server_.on("GET", "/slow", Answer::text("late").delayed(4s));
  Completion done;
  auto task = URLSession::shared()->dataTask(URLRequest(server_.url("/slow")), done.callback());
  EXPECT_EQ(task->state(), platform::URLSessionTaskState::Suspended);
  task->resume();
  EXPECT_EQ(task->state(), platform::URLSessionTaskState::Running);
  // Waits until the request has reached the server. Without this the cancel might hit a task that
  // had not sent anything yet, which is a different path.
  ASSERT_TRUE(server_.waitForRequests(1));

  const auto before = std::chrono::steady_clock::now();
  task->cancel();
  expectURLError(done, kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  URLSession::shared()->delegateQueue()->sync([] {});
  EXPECT_EQ(done.callCount(), 1u);
}

TEST_F(URLSessionTest, CancelRacingResumeStillCompletesOnce) {
  server_.on("GET", "/r", Answer::text("r"));
  std::vector<Completion> all(40);
  std::vector<std::shared_ptr<platform::URLSessionDataTask>> tasks;
  for (auto& done : all) tasks.push_back(URLSession::shared()->dataTask(URLRequest(server_.url("/r")), done.callback()));
  std::thread resumer([&] {
    for (auto& task : tasks) task->resume();
  });
  std::thread canceller([&] {
    // Runs backwards while the other thread runs forwards, so the two meet somewhere in the
    // middle. Some tasks tend to be resumed well before their cancel, some cancelled first, and a
    // few get both at nearly the same moment.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) (*it)->cancel();
  });
  resumer.join();
  canceller.join();
  for (auto& done : all) {
    ASSERT_TRUE(done.wait());
    auto& error = done.get<2>();
    // Either outcome is right for a given task, since the race decides; what may not happen is
    // another error, a wrong body or a second call.
    if (error) EXPECT_EQ(error->code(), kCancelled);
    else EXPECT_EQ(bodyText(done.get<0>()), "r");
  }
  URLSession::shared()->delegateQueue()->sync([] {});
  for (auto& done : all) EXPECT_EQ(done.callCount(), 1u);
}

TEST_F(URLSessionTest, ACallerNeedNotKeepTheTask) {
  server_.on("GET", "/kept", Answer::text("kept").delayed(200ms));
  Completion done;
  // The returned task is dropped at the end of this statement, 200 ms before its answer is due.
  // Something on the session's side has to keep it alive until it completes.
  URLSession::shared()->dataTask(URLRequest(server_.url("/kept")), done.callback())->resume();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(bodyText(done.get<0>()), "kept");
}

TEST_F(URLSessionTest, DestroyingASessionCancelsItsTasks) {
  server_.on("GET", "/slow", Answer::text("late").delayed(4s));
  // A session of its own, since the shared one can't be destroyed here. The queue is held
  // separately so that it can still be compared with after the session is gone.
  auto session = URLSession::make();
  auto queue = session->delegateQueue();
  Completion running;
  Completion suspended;
  session->dataTask(URLRequest(server_.url("/slow")), running.callback())->resume();
  auto neverResumed = session->dataTask(URLRequest(server_.url("/slow")), suspended.callback());
  ASSERT_TRUE(server_.waitForRequests(1));
  // One task is running and one was never resumed at this point. The running one is waited for
  // first, so that the reset meets a transfer in progress.
  session.reset();

  expectURLError(running, kCancelled);
  EXPECT_EQ(running.queue(), queue);
  // Resuming after the session has gone still calls back, with the cancelled error.
  neverResumed->resume();
  expectURLError(suspended, kCancelled);
}

}  // namespace
}  // namespace networktests
