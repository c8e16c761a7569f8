/*
 * Drives the history store through its public calls against a real SQLite database and checks what
 * comes back. Payloads are saved under the current owner, then read again through the list,
 * through single sessions and, where a column is not exposed, by SQL on a separate connection. The
 * current owner and the clock are state that the calls share, so a test sets them before the call
 * that depends on them. The tests start with "owner-1" as the current owner, which is also the
 * owner that the payload helper names. One test compares random searches with a plain table scan,
 * and the last follows the list's kept connection while the database file is replaced beneath it.
 */
#include "history/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "history/fixture.h"
#include "history/text.h"

namespace parlevo::history {
namespace {

using nlohmann::json;
using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;
using test_support::tok;

// Adds short builders for payloads and queries to the shared fixture, so that a test states just
// the fields it is about.
class StoreTest : public HistoryTest {
 protected:
  // Makes one final token per word, all by speaker "1". The title and times are left unset, so
  // tests that depend on either set them.
  SaveSessionPayload payload(std::vector<std::string> words = {"Hello", "world"}) {
    SaveSessionPayload p;
    p.owner_id = "owner-1";
    p.source = "microphone";
    p.mode = "transcribe_translate";
    for (auto& w : words) p.final_tokens.push_back(tok(w, true, "1"));
    return p;
  }
  // Returns the ids in list order, which lets a single comparison check both the choice of rows
  // and their order.
  std::vector<std::string> ids(const HistoryQuery& q = {}) {
    std::vector<std::string> out;
    for (const auto& s : must(list_sessions(q))) out.push_back(s.id);
    return out;
  }
  HistoryQuery search(const std::string& text) {
    HistoryQuery q;
    q.search = text;
    return q;
  }
};

TEST_F(StoreTest, SaveChecksTheOwnerFirst) {
  // Having no current owner has its own message, although the payload does name an owner. The
  // later cases have a current owner and a payload that does not match it.
  must(set_current_owner(std::nullopt));
  EXPECT_EQ(error_of(save_session(payload())), "history owner unavailable");
  must(set_current_owner(std::string("owner-1")));
  auto p = payload();
  // Owner ids are compared as sent, without trimming, so one leading blank makes a different
  // owner. A missing id counts as a mismatch too.
  p.owner_id = " owner-1";
  EXPECT_EQ(error_of(save_session(p)), "history owner changed");
  p.owner_id.reset();
  EXPECT_EQ(error_of(save_session(p)), "history owner changed");
  // None of the refused saves left a row behind.
  EXPECT_TRUE(ids().empty());
}

TEST_F(StoreTest, SaveAndGetRoundTrip) {
  auto p = payload();
  p.title = "  Standup ";
  p.started_at_ms = 1000;
  p.ended_at_ms = 5000;
  p.quick_profile = "meeting";
  p.target_language = "vi";
  p.context = "Quarterly";
  // This token is sent while include_provisional is still off, so the first save must drop it from
  // the stored tokens, the token count and the speaker count.
  p.provisional_tokens = {tok("draft", false, "2")};
  p.final_tokens[0].is_soft_endpoint = true;
  // The entry with an empty term is invalid and is dropped without failing the save. The valid one
  // keeps its unknown key.
  p.highlights = json::array({{{"term", "world"}, {"lineKey", "l1"}, {"occurrence", 0}, {"extra", 1}},
                              {{"term", ""}, {"lineKey", "l1"}, {"occurrence", 0}}});
  const HistorySessionSummary saved = must(save_session(p));
  EXPECT_EQ(saved.id.rfind("hist-", 0), 0u);
  EXPECT_EQ(saved.title, "Standup");
  EXPECT_EQ(saved.started_at_ms, 1000);
  EXPECT_EQ(saved.ended_at_ms, 5000);
  EXPECT_EQ(saved.token_count, 2u);  // provisional dropped without includeProvisional
  EXPECT_EQ(saved.speaker_count, 1u);
  EXPECT_EQ(saved.summary_preview, "Hello world");
  EXPECT_FALSE(saved.match_preview);

  const HistorySessionDetail d = must(get_session(saved.id));
  EXPECT_EQ(d.summary.id, saved.id);
  ASSERT_EQ(d.final_tokens.size(), 2u);
  EXPECT_EQ(d.final_tokens[0].text, "Hello");
  EXPECT_TRUE(d.provisional_tokens.empty());
  EXPECT_EQ(d.context, "Quarterly");
  // Bookmarks that were not given are stored as an empty array rather than null.
  EXPECT_EQ(d.bookmarks, json::array());
  ASSERT_EQ(d.highlights.size(), 1u);
  EXPECT_EQ(d.highlights[0]["extra"], 1);

  // The same payload with the flag on stores the draft: 2 + 1 tokens, and its speaker "2" becomes
  // the second speaker.
  p.include_provisional = true;
  const HistorySessionSummary with_draft = must(save_session(p));
  EXPECT_NE(with_draft.id, saved.id);  // saving the same transcript twice makes two rows
  EXPECT_EQ(with_draft.token_count, 3u);
  EXPECT_EQ(with_draft.speaker_count, 2u);
  EXPECT_EQ(must(get_session(with_draft.id)).provisional_tokens.size(), 1u);

  const json j = detail_to_json(must(get_session(saved.id)));
  EXPECT_EQ(j["finalTokens"][0]["speaker"], "1");
  EXPECT_TRUE(j["context"].is_string());
}

TEST_F(StoreTest, EmptyTranscriptGetsTheFallbackTitle) {
  // A transcript without tokens is a valid save and not an error.
  const auto s = must(save_session(payload({})));
  EXPECT_EQ(s.title.rfind("Session ", 0), 0u);
  EXPECT_EQ(s.token_count, 0u);
  EXPECT_EQ(s.speaker_count, 0u);
  EXPECT_EQ(s.summary_preview, "");
}

TEST_F(StoreTest, SavesInTheSameMillisecondKeepBothRows) {
  core::FakeClock clock(1'750'000'000'000);
  // The store reads this clock from here on. It is not advanced, so all three saves see the same
  // millisecond and would build the same id from it.
  set_clock_for_tests(&clock);
  const auto a = must(save_session(payload({"first"})));
  const auto b = must(save_session(payload({"second"})));
  const auto c = must(save_session(payload({"third"})));
  const std::string id = "hist-" + std::to_string(clock.wall_ms());
  EXPECT_EQ(a.id, id);
  // A taken id gets a counter appended, starting at 1, until it is free.
  EXPECT_EQ(b.id, id + "-1");
  EXPECT_EQ(c.id, id + "-2");
  // Reading the second row by its own id shows that its tokens were not mixed up with those of the
  // first.
  EXPECT_EQ(must(get_session(b.id)).final_tokens[0].text, "second");
  EXPECT_EQ(ids().size(), 3u);
}

TEST_F(StoreTest, OwnerScoping) {
  const auto mine = must(save_session(payload()));
  must(set_current_owner(std::string("owner-2")));
  auto theirs_payload = payload();
  // The payload has to name the new current owner as well, or the save is refused as a change of
  // owner.
  theirs_payload.owner_id = "owner-2";
  const auto theirs = must(save_session(theirs_payload));
  EXPECT_EQ(ids(), std::vector<std::string>{theirs.id});
  // Another owner's session gives the same answer as an id that does not exist, for reading as
  // well as for deleting.
  EXPECT_EQ(error_of(get_session(mine.id)), "failed to read history summary: Query returned no rows");
  EXPECT_EQ(error_of(delete_session(mine.id)), "history session not found");

  must(set_current_owner(std::nullopt));
  // With no owner, listing gives an empty result and purging counts 0, while calls on a single id
  // report that nothing was found.
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(error_of(get_session(theirs.id)), "failed to read history summary: Query returned no rows");
  EXPECT_EQ(error_of(delete_session(theirs.id)), "history session not found");
  EXPECT_EQ(must(purge_expired_sessions(1)), 0u);

  must(set_current_owner(std::string("owner-1")));
  // The row is still there after the two refused deletes. Once it is deleted it counts as absent,
  // so deleting it again is an error.
  must(delete_session(mine.id));
  EXPECT_EQ(error_of(delete_session(mine.id)), "history session not found");
}

TEST_F(StoreTest, ListFilters) {
  struct Row {
    const char* word;
    std::int64_t started;
    const char* source;
    const char* target;
  };
  // Saved from oldest to newest, so saved[2] is the first row a list returns.
  const std::vector<Row> rows = {
      {"alpha", 100, "microphone", "vi"}, {"beta", 200, "system", "en"}, {"gamma", 300, "microphone", "en"}};
  std::vector<std::string> saved;
  for (const Row& r : rows) {
    auto p = payload({r.word});
    p.started_at_ms = r.started;
    // All rows end at 10,000. A date limit of 200 compared with the end time would match nothing,
    // which makes it visible that the start time is used.
    p.ended_at_ms = 10'000;
    p.source = r.source;
    p.target_language = std::string(r.target);
    p.quick_profile = "qp";
    saved.push_back(must(save_session(p)).id);
  }
  // Starts from a default query and lets the case change one field, so each result depends on a
  // single filter.
  auto q = [](auto set) {
    HistoryQuery query;
    set(query);
    return query;
  };
  struct Case {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> expected;
  };
  // Both date bounds include a row that starts exactly on them: 200 appears in the "from" and in
  // the "to" result. A filter of blanks is ignored, but a filter with text is not trimmed, so "
  // microphone" equals no stored source. A limit of 0 is raised to 1.
  const std::vector<Case> cases = {
      {"newest first", {}, {saved[2], saved[1], saved[0]}},
      {"source", q([](HistoryQuery& x) { x.source = "microphone"; }), {saved[2], saved[0]}},
      {"untrimmed source is compared as sent", q([](HistoryQuery& x) { x.source = " microphone"; }), {}},
      {"blank source is no filter", q([](HistoryQuery& x) { x.source = "  "; }), {saved[2], saved[1], saved[0]}},
      {"target language", q([](HistoryQuery& x) { x.target_language = "en"; }), {saved[2], saved[1]}},
      {"quick profile", q([](HistoryQuery& x) { x.quick_profile = "none"; }), {}},
      {"mode", q([](HistoryQuery& x) { x.mode = "transcribe_translate"; }), {saved[2], saved[1], saved[0]}},
      {"date from includes its start", q([](HistoryQuery& x) { x.date_from_ms = 200; }), {saved[2], saved[1]}},
      {"date to compares the start", q([](HistoryQuery& x) { x.date_to_ms = 200; }), {saved[1], saved[0]}},
      {"limit 0 answers one row", q([](HistoryQuery& x) { x.limit = 0; }), {saved[2]}},
      {"limit 2", q([](HistoryQuery& x) { x.limit = 2; }), {saved[2], saved[1]}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.name;
}

TEST_F(StoreTest, LimitDefaultsAndCap) {
  {
    // Rows written straight into the table: the cap is about the query.
    Connection db = must(open_history_db());
    // One transaction around the 205 inserts saves a commit for each row.
    must(db.exec("BEGIN"));
    for (int i = 0; i < 205; ++i) {
      Statement s = must(Statement::prepare(
          db,
          "INSERT INTO history_sessions VALUES (?1, 't', ?2, ?2, 's', 'm', NULL, NULL, 0, 0, '', '', 'x:y', 0, "
          "0, NULL, 'owner-1')"));
      s.bind(1, "r" + std::to_string(i));
      // The start time equals the row number, which makes r204 the newest row.
      s.bind(2, std::int64_t{i});
      must(s.step());
    }
    must(db.exec("COMMIT"));
  }
  // There are 205 rows, more than the default of 30 and more than the cap of 200, so neither
  // number can come from running out of rows.
  EXPECT_EQ(ids().size(), 30u);
  EXPECT_EQ(ids().front(), "r204");
  HistoryQuery big;
  big.limit = 1000;
  EXPECT_EQ(ids(big).size(), 200u);
}

TEST_F(StoreTest, SearchNormalisesAndEscapes) {
  std::int64_t started = 0;
  auto save = [&](std::vector<std::string> words) {
    auto p = payload(std::move(words));
    // Rising start times give the rows a fixed order, so the blank search must list them from the
    // last saved to the first.
    p.started_at_ms = ++started;
    return must(save_session(p));
  };
  const auto plain = save({"Quarterly", "Review", "of", "targets"});
  const auto percent = save({"growth", "100%", "done"});
  const auto underscore = save({"file_name", "here"});
  const auto other = save({"filexname", "here"});
  struct Case {
    const char* search;
    std::vector<std::string> expected;
  };
  // Each wildcard has a near miss to catch it out: "file_name" as a pattern would also match
  // "filexname". The backslash, which serves as the escape character, is searched for literally
  // and occurs in no row.
  const std::vector<Case> cases = {
      {"QUARTERLY  review", {plain.id}},                        // case and blank runs normalised
      {"  ", {other.id, underscore.id, percent.id, plain.id}},  // blank search is no filter
      {"100%", {percent.id}},
      {"%", {percent.id}},             // a literal percent sign, not "anything"
      {"file_name", {underscore.id}},  // a literal underscore, not "any character"
      {"_", {underscore.id}},
      {"\\", {}},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(search(c.search)), c.expected) << c.search;

  const auto hits = must(list_sessions(search("review")));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].match_preview);
  EXPECT_NE(hits[0].match_preview->find("review"), std::string::npos);
  // Without a search there is no hit to show words around, so the field stays empty.
  for (const auto& s : must(list_sessions({}))) EXPECT_FALSE(s.match_preview);
}

// Random texts and searches: the list answers exactly what a LIKE scan of the
// stored search text answers (same rows, same order), after saves, edits and
// deletes, and the index agrees with the table at the end.
TEST_F(StoreTest, SearchAnswersWhatTheScanAnswers) {
  // The fixed seed produces the same texts and searches on every run, so a failure can be
  // repeated.
  std::mt19937 rng(20240611);
  // Gives a number from 0 to n - 1, and n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Overlapping pieces such as "a", "ab" and "abc" make hits at many places. The others are
  // pattern characters, quotes, blanks, letters whose case forms differ in length, characters of
  // several bytes and a zero byte.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "c",
                                           "ab",
                                           "abc",
                                           "A",
                                           "B",
                                           "1",
                                           "%",
                                           "_",
                                           "\\",
                                           "\"",
                                           "'",
                                           " ",
                                           "\t",
                                           "é",
                                           "É",
                                           "e\u0301",
                                           "ß",
                                           "\u1e9e",
                                           "İ",
                                           "ı",
                                           "Σ",
                                           "ς",
                                           "ǅ",
                                           "\u212a",
                                           "日本",
                                           "😀",
                                           std::string(1, '\0')};
  auto random_text = [&](std::size_t max_pieces) {
    std::string out;
    for (std::size_t n = 1 + pick(max_pieces); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  };
  auto random_tokens = [&] {
    std::vector<std::string> words;
    for (std::size_t n = 1 + pick(5); n > 0; --n) words.push_back(random_text(8));
    return words;
  };

  std::vector<std::string> saved;
  for (int i = 0; i < 100; ++i) {
    // Twenty of the hundred rows go to a second owner. Their texts come from the same pieces, so a
    // search that ignored the owner would soon return one of them.
    const bool other_owner = i % 5 == 4;
    must(set_current_owner(std::string(other_owner ? "owner-2" : "owner-1")));
    auto p = payload(random_tokens());
    p.owner_id = *current_owner();
    // Twelve possible start times for a hundred rows make ties common, so the order among equal
    // rows is compared as well.
    p.started_at_ms = static_cast<std::int64_t>(pick(12));  // many equal start times
    if (pick(3) == 0) p.title = random_text(6);
    if (pick(3) == 0) p.context = random_text(6);
    const auto summary = must(save_session(p));
    if (!other_owner) saved.push_back(summary.id);
  }
  // The last save ran as "owner-2", and the edits and deletes below touch rows of "owner-1".
  must(set_current_owner(std::string("owner-1")));
  for (int i = 0; i < 15; ++i) {
    Tokens tokens;
    for (const std::string& w : random_tokens()) {
      HistoryToken t;
      t.text = w;
      t.is_final = true;
      tokens.push_back(std::move(t));
    }
    // Sends new final tokens alone. The index has to lose the old words of the row and gain the
    // new ones.
    must(update_session_edits({saved[pick(saved.size())], "owner-1", tokens, {}, {}, {}}));
  }
  for (int i = 0; i < 10; ++i) {
    const std::size_t k = pick(saved.size());
    must(delete_session(saved[k]));
    // A deleted session cannot be deleted twice, so its id is taken out of the pool before the
    // next pick.
    saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(k));
  }

  Connection db = must(open_history_db());
  std::vector<std::string> stored;
  {
    // Reads the texts of both owners, so some searches are taken from rows that the list must
    // leave out.
    Statement s = must(Statement::prepare(db, "SELECT search_index FROM history_sessions"));
    while (must(s.step())) stored.push_back(s.column_text(0));
  }
  // A run of up to 7 characters of a stored text, ASCII letters in random case.
  auto stored_slice = [&] {
    const std::string& t = stored[pick(stored.size())];
    // Holds the byte offset of each character's first byte, with the text's length added as a last
    // entry. Cutting between two of these offsets cannot split a UTF-8 character.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if ((static_cast<unsigned char>(t[i]) & 0xc0) != 0x80) starts.push_back(i);
    }
    starts.push_back(t.size());
    // Leaves out the end entry, so the slice has at least one character. This relies on the stored
    // text not being empty.
    const std::size_t from = pick(starts.size() - 1);
    const std::size_t to = std::min(starts.size() - 1, from + 1 + pick(7));
    std::string out = t.substr(starts[from], starts[to] - starts[from]);
    for (char& c : out) {
      // The stored text is already lower-case, so raising some letters forces the search to
      // normalise its input to find the row again.
      if (c >= 'a' && c <= 'z' && pick(2) == 0) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  };
  std::size_t answered = 0;
  for (int i = 0; i < 300; ++i) {
    // Two thirds of the searches are cut from stored text and so have a row to match. The random
    // third also covers searches without a hit.
    HistoryQuery q = search(pick(3) == 0 ? random_text(3) : stored_slice());
    if (text::is_blank(*q.search)) continue;
    // A limit of 3 often cuts through a group of equal start times, where a different order of
    // ties would also change which rows are returned.
    q.limit = pick(4) == 0 ? 3 : kMaxListLimit;
    // This is the reference answer. The unary plus keeps SQLite from using an index on
    // deleted_at_ms, so that column cannot steer the plan. Equal start times have no further sort
    // key here, which leaves their order to the scan.
    Statement scan = must(Statement::prepare(
        db,
        "SELECT id FROM history_sessions WHERE search_index LIKE ?1 ESCAPE '\\' AND owner_id = 'owner-1' "
        "AND +deleted_at_ms IS NULL ORDER BY started_at_ms DESC LIMIT ?2"));
    scan.bind(1, "%" + escape_like(normalize_for_index(*q.search)) + "%");
    scan.bind(2, std::int64_t{*q.limit});
    std::vector<std::string> expected;
    while (must(scan.step())) expected.push_back(scan.column_text(0));
    const std::vector<std::string> listed = ids(q);
    EXPECT_EQ(listed, expected) << "search '" << *q.search << "'";
    answered += !listed.empty();
  }
  EXPECT_GT(answered, 150u);  // most searches find something
  // This is the FTS5 command for a self-check. The rank of 1 makes it compare the index with the
  // content table too, and a difference is reported as an error.
  EXPECT_EQ(error_of(db.exec("INSERT INTO history_search (history_search, rank) VALUES ('integrity-check', 1)")), "");
}

TEST_F(StoreTest, EditsReplaceOnlyWhatIsSent) {
  auto p = payload({"Hello", "world"});
  p.include_provisional = true;
  p.provisional_tokens = {tok("draft", false, "2")};
  p.context = "ctx";
  p.title = "Kept title";
  p.highlights = json::array({{{"term", "Hello"}, {"lineKey", "l1"}, {"occurrence", 0}}});
  core::FakeClock clock(1'700'000'000'000);
  set_clock_for_tests(&clock);
  const auto saved = must(save_session(p));
  // Moves the clock by a known amount between the save and the first edit, so the update time can
  // be checked to the millisecond.
  clock.advance(std::chrono::seconds(5));

  // Reads the derived columns on a fresh connection for each call, since search_index and
  // updated_at_ms are not part of what get_session is checked for here. The tuple follows the
  // order of the SELECT: preview, index, speakers, tokens, update time, title.
  auto row = [&] {
    Connection db = must(open_history_db());
    Statement s = must(
        Statement::prepare(db,
                           "SELECT summary_preview, search_index, speaker_count, token_count, updated_at_ms, title "
                           "FROM history_sessions WHERE id = ?1"));
    s.bind(1, saved.id);
    EXPECT_TRUE(must(s.step()));
    return std::make_tuple(s.column_text(0), s.column_text(1), s.column_int64(2), s.column_int64(3), s.column_int64(4),
                           s.column_text(5));
  };
  const auto before = row();

  // An empty optional means "not sent" and leaves the stored value alone. The empty array is a
  // sent value and clears the highlights.
  SessionEdits only_highlights{saved.id, "owner-1", {}, {}, {}, json::array()};
  must(update_session_edits(only_highlights));
  auto d = must(get_session(saved.id));
  EXPECT_EQ(d.final_tokens.size(), 2u);
  EXPECT_EQ(d.provisional_tokens.size(), 1u);
  EXPECT_EQ(d.context, "ctx");
  EXPECT_EQ(d.highlights, json::array());
  const auto after = row();
  EXPECT_EQ(std::get<0>(after), std::get<0>(before));
  EXPECT_EQ(std::get<1>(after), std::get<1>(before));
  EXPECT_EQ(std::get<3>(after), std::get<3>(before));
  // The update time moves by the 5 seconds on the clock even though the transcript is unchanged.
  EXPECT_EQ(std::get<4>(after), std::get<4>(before) + 5000);

  // Tokens{} is a sent empty list and removes the draft, unlike the {} beside it. Bookmarks are
  // stored as given, whatever the types of their elements.
  SessionEdits edit{saved.id, "owner-1", {}, Tokens{}, json::array({1, "two", {{"k", nullptr}}}), {}};
  HistoryToken renamed;
  renamed.text = "Changed";
  renamed.is_final = true;
  renamed.speaker = "Ann";
  edit.final_tokens = Tokens{renamed};
  must(update_session_edits(edit));
  d = must(get_session(saved.id));
  EXPECT_TRUE(d.provisional_tokens.empty());
  EXPECT_EQ(d.bookmarks, json::array({1, "two", {{"k", nullptr}}}));
  const auto edited = row();
  EXPECT_EQ(std::get<0>(edited), "Changed");
  // The index is rebuilt from the kept title, the new preview, the kept context and the new token
  // text. "changed" occurs twice because the preview and the tokens both hold it.
  EXPECT_EQ(std::get<1>(edited), "kept title changed ctx changed");
  EXPECT_EQ(std::get<2>(edited), 1);
  EXPECT_EQ(std::get<3>(edited), 1);
  EXPECT_EQ(std::get<5>(edited), "Kept title");
  // Searching goes by the new text at once, so the edit has reached the search index too.
  EXPECT_EQ(ids(search("changed")), std::vector<std::string>{saved.id});

  json many = json::array();
  // All 501 entries are valid, so the last one, number 500, is dropped because of the limit of
  // 500. An edit applies the same rule as a save.
  for (int i = 0; i < 501; ++i) many.push_back({{"term", "t"}, {"lineKey", "l"}, {"occurrence", i}});
  must(update_session_edits({saved.id, "owner-1", {}, {}, {}, many}));
  d = must(get_session(saved.id));
  ASSERT_EQ(d.highlights.size(), 500u);
  EXPECT_EQ(d.highlights.back()["occurrence"], 499);
}

TEST_F(StoreTest, EditErrors) {
  const auto saved = must(save_session(payload()));
  // Edits compare the owner exactly as well, and the trailing blank is enough to refuse.
  EXPECT_EQ(error_of(update_session_edits({saved.id, "owner-1 ", {}, {}, {}, {}})), "history owner changed");
  must(set_current_owner(std::nullopt));
  // Without a current owner an edit reports a change of owner, where a save reports that the owner
  // is unavailable.
  EXPECT_EQ(error_of(update_session_edits({saved.id, "owner-1", {}, {}, {}, {}})), "history owner changed");
  must(set_current_owner(std::string("owner-2")));
  // Here the owner check passes, since both sides say "owner-2". The error comes from loading the
  // row, which belongs to "owner-1".
  EXPECT_EQ(error_of(update_session_edits({saved.id, "owner-2", {}, {}, {}, {}})),
            "failed to load history payload: Query returned no rows");
}

TEST_F(StoreTest, ReadingTheCommandArguments) {
  // Carries an unknown key and leaves out the optional ones. The reader must ignore the first and
  // fill in defaults for the rest.
  const json save = json::parse(R"({"ownerId":"o","source":"mic","mode":"m","finalTokens":[{"text":"a","isFinal":true,
      "isEndpoint":true,"isSoftEndpoint":false}],"provisionalTokens":[],"startedAtMs":5,"unknown":1})");
  const SaveSessionPayload p = read_save_payload(save).value();
  EXPECT_EQ(p.started_at_ms, 5);
  EXPECT_EQ(p.final_tokens.at(0).is_endpoint, true);
  // Absent highlights become an empty array, so later code has no null to handle.
  EXPECT_EQ(p.highlights, json::array());

  // An error inside a token comes out with the same message as one at the top level, without a
  // path to the token. Times must be integers, so 1.5 is refused rather than rounded.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"mode":"m","finalTokens":[],"provisionalTokens":[]})", "missing field `source`"},
      {R"({"source":"s","mode":"m","finalTokens":[],"provisionalTokens":[],"startedAtMs":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"source":"s","mode":"m","finalTokens":[{"text":"a"}],"provisionalTokens":[]})", "missing field `isFinal`"},
      {R"({"source":"s","mode":"m","finalTokens":[],"provisionalTokens":[],"title":3})",
       "invalid type: integer `3`, expected a string"},
  };
  for (const auto& [text, message] : bad) {
    const auto read = read_save_payload(json::parse(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), message);
  }

  // A null argument is accepted as a query with no filters.
  EXPECT_FALSE(read_history_query(json()).value().limit);
  // The reader passes 0 on unchanged. Raising it to one row happens when the list is made.
  EXPECT_EQ(read_history_query(json::parse(R"({"limit":0,"search":"x","other":1})")).value().limit, 0u);
  // In the array form the date limits are the last two of eight positions.
  EXPECT_EQ(read_history_query(json::parse(R"(["s",5,null,null,null,null,1,2])")).value().date_to_ms, 2);
  EXPECT_FALSE(read_history_query(json::parse(R"({"limit":-1})")).ok());

  const SessionEdits e =
      read_session_edits(json::parse(R"({"id":"i","ownerId":"o","finalTokens":null,"highlights":[]})")).value();
  // Null and a missing key both mean that the field was not sent, while an empty array counts as
  // sent. The edit relies on this difference to tell "keep" from "clear".
  EXPECT_FALSE(e.final_tokens);
  EXPECT_FALSE(e.bookmarks);
  EXPECT_TRUE(e.highlights);
}

TEST_F(StoreTest, ApplyRetentionOfOneDay) {
  core::FakeClock clock(1'800'000'000'000);
  set_clock_for_tests(&clock);
  auto p = payload();
  // With a start at time 0 this row would be purged if age were measured from the start. It is
  // kept, so the end time decides.
  p.started_at_ms = 0;                          // started long ago
  p.ended_at_ms = clock.wall_ms() - 3'600'000;  // ended within the last day
  const auto kept = must(save_session(p));
  // The end is 25 hours back, one hour past the limit of one day, while the row above ended one
  // hour ago.
  p.ended_at_ms = clock.wall_ms() - 25 * 3'600'000LL;
  must(save_session(p));
  EXPECT_EQ(must(purge_expired_sessions(1)), 1u);
  EXPECT_EQ(ids(), std::vector<std::string>{kept.id});
}

// A word held by more rows than are read one by one, and a word held by a few:
// both answer the owner's newest live rows that hold it, in the same order
// (equal start times by the order they were stored).
TEST_F(StoreTest, CommonAndRareWordsAnswerTheNewestRows) {
  struct Row {
    std::string id;
    std::int64_t started;
    std::string text;
    bool deleted;
    std::string owner;
  };
  std::vector<Row> rows;
  // All 700 rows hold "common", and 546 of them are live rows of "owner-1". "zebra" is in seven
  // rows, of which number 203 belongs to "owner-2", leaving six. Start times repeat after 97 rows,
  // so each is shared by several rows.
  for (int i = 0; i < 700; ++i) {
    rows.push_back({"r" + std::to_string(i), i % 97, i % 100 == 3 ? "common zebra" : "common words", i % 11 == 0,
                    i % 7 == 0 ? "owner-2" : "owner-1"});
  }
  {
    Connection db = must(open_history_db());
    must(db.exec("BEGIN"));
    for (const Row& r : rows) {
      auto insert = must(Statement::prepare(db,
                                            "INSERT INTO history_sessions VALUES (?1, 't', ?2, ?2, 'microphone', "
                                            "'transcribe_only', NULL, NULL, 0, 0, '', ?3, 'x', 0, 0, ?4, ?5)"));
      insert.bind(1, r.id);
      insert.bind(2, r.started);
      insert.bind(3, r.text);
      // A deletion time marks the row as deleted, and null means that it is live.
      insert.bind(4, r.deleted ? std::optional<std::int64_t>(5) : std::nullopt);
      insert.bind(5, r.owner);
      must(insert.step());
    }
    must(db.exec("COMMIT"));
  }
  for (const std::string word : {"common", "zebra"}) {
    std::vector<const Row*> want;
    for (const Row& r : rows) {
      if (r.owner == "owner-1" && !r.deleted && r.text.find(word) != std::string::npos) want.push_back(&r);
    }
    // The sort must be stable: rows with equal start times have to stay in the order in which they
    // were stored, as the list is expected to return them.
    std::stable_sort(want.begin(), want.end(), [](const Row* a, const Row* b) { return a->started > b->started; });
    std::vector<std::string> expected;
    // "common" is cut at 50 of its 546 rows, while "zebra" gives all of its six.
    for (std::size_t k = 0; k < want.size() && k < 50; ++k) expected.push_back(want[k]->id);
    auto q = search(word);
    q.limit = 50;
    EXPECT_EQ(ids(q), expected) << word;
  }
}

// The list's kept connection sees what other connections write, holds no read
// between lists (a full checkpoint goes through), and follows the file at the
// path: a database moved over it, or none at all, is what the next list reads.
TEST_F(StoreTest, KeptReaderFollowsTheDatabaseFile) {
  auto save = [&](const std::string& word, std::int64_t started) {
    auto p = payload({word});
    p.started_at_ms = started;
    return must(save_session(p)).id;
  };
  const std::filesystem::path db_file = must(history_db_path());
  const std::string first = save("first", 1);
  EXPECT_EQ(ids(), std::vector<std::string>{first});
  // The first list has already opened the kept connection, so this row is written by another
  // connection and must still show up in the next list.
  const std::string second = save("second", 2);
  EXPECT_EQ(ids(), (std::vector<std::string>{second, first}));
  EXPECT_EQ(ids(search("second")), std::vector<std::string>{second});

  // A truncating checkpoint has to wait for readers. The first column of its result is 0 when it
  // ran to the end and 1 when something blocked it, so 0 proves that the kept connection is not
  // holding a read open.
  auto checkpoint = [](const std::filesystem::path& file) {
    Connection db = must(open_db(file));
    auto stmt = must(Statement::prepare(db, "PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_TRUE(must(stmt.step()));
    EXPECT_EQ(stmt.column_int64(0), 0) << "a reader still holds the log of " << file;
  };
  checkpoint(db_file);

  // Points the store at another directory, where the next save creates a separate database.
  env.set("ROVIZAZ_EDIRIVO_RAD", (root / "elsewhere").string());
  const std::string moved = save("moved", 3);
  // Moves the saved row out of the write-ahead log into history.db itself, because the rename
  // below carries over that one file and not its log.
  checkpoint(root / "elsewhere" / "history.db");
  env.set("ROVIZAZ_EDIRIVO_RAD", db_file.parent_path().string());
  // The path now names a different file, while a connection opened earlier would still refer to
  // the old one and list "second" and "first".
  std::filesystem::rename(root / "elsewhere" / "history.db", db_file);
  EXPECT_EQ(ids(), std::vector<std::string>{moved});

  // The log and shared-memory files go together with the database, so nothing of the old content
  // is left beside the path.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_file.string() + suffix);
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(ids(), std::vector<std::string>{save("after", 4)});

  close_reader();
  // Closing the kept connection is not final, as the next list opens a new one.
  EXPECT_EQ(ids(search("after")).size(), 1u);
}

}  // namespace
}  // namespace parlevo::history
