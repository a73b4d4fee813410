#include "rules/flist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "rules/wildmatch.h"

namespace {

std::vector<std::string> Patterns(const FList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i));
  return out;
}

FList Make(std::initializer_list<const char*> patterns) {
  FList list;
  for (const char* p : patterns) list.Add(p);
  return list;
}

using Texts = std::vector<std::string>;

TEST(FListTest, AddUpperCasesAndKeepsFirstInsertionOnce) {
  FList list = Make({"*.bak", "*.BAK", "[a-c]*", "READ.ME", "read.me", "Mixed.Case", "*.Bak"});
  EXPECT_EQ(Patterns(list), (Texts{"*.BAK", "[A-C]*", "READ.ME", "MIXED.CASE"}));
}

TEST(FListTest, HighBytesAreStoredAndMatchedUnchanged) {
  FList list = Make({"\xe9t\xe9", "\xe9T\xe9"});
  EXPECT_EQ(Patterns(list), (Texts{"\xe9T\xe9"}));
  EXPECT_TRUE(list.Matches("\xe9T\xe9"));
  EXPECT_FALSE(list.Matches("\xc9T\xc9"));
}

TEST(FListTest, RemoveTakesOnlyTheIdenticalTextAndKeepsOrder) {
  FList list = Make({"A", "B", "C", "*.BAK"});
  list.Remove("b");
  EXPECT_EQ(Patterns(list), (Texts{"A", "C", "*.BAK"}));
  list.Remove("*.B?K");  // not a wildcard operation
  list.Remove("Z");
  EXPECT_EQ(Patterns(list), (Texts{"A", "C", "*.BAK"}));
  list.Remove("a");
  list.Remove("*.bak");
  EXPECT_EQ(Patterns(list), (Texts{"C"}));
  // Removed patterns can come back, at the end.
  list.Add("a");
  EXPECT_EQ(Patterns(list), (Texts{"C", "A"}));

  FList empty;
  empty.Remove("A");
  EXPECT_EQ(empty.Count(), 0u);
}

TEST(FListTest, MatchesAsksEveryPattern) {
  FList fresh;
  EXPECT_FALSE(fresh.Matches("A"));

  FList list = Make({"*.bak", "temp?.*"});
  EXPECT_TRUE(list.Matches("OLD.BAK"));
  EXPECT_TRUE(list.Matches("TEMP1.TXT"));
  EXPECT_FALSE(list.Matches("OLD.TXT"));
  // Names are not upper-cased: only upper-case names meet the patterns.
  EXPECT_FALSE(list.Matches("old.bak"));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.Matches("OLD.BAK"));
  list.Add("x");
  EXPECT_EQ(Patterns(list), (Texts{"X"}));

  FList all = Make({"*"});
  EXPECT_TRUE(all.Matches("A"));
  EXPECT_TRUE(all.Matches("README"));
  EXPECT_FALSE(all.Matches(""));
}

TEST(FListTest, AddAllKeepsOwnPatternsFirst) {
  FList own = Make({"C", "A"});
  FList other = Make({"A", "B", "C", "D"});
  own.AddAll(other);
  EXPECT_EQ(Patterns(own), (Texts{"C", "A", "B", "D"}));
  EXPECT_EQ(Patterns(other), (Texts{"A", "B", "C", "D"}));

  FList empty;
  own.AddAll(empty);
  EXPECT_EQ(Patterns(own), (Texts{"C", "A", "B", "D"}));
  own.AddAll(own);
  EXPECT_EQ(Patterns(own), (Texts{"C", "A", "B", "D"}));

  FList child;
  child.AddAll(other);
  EXPECT_EQ(Patterns(child), Patterns(other));
}

// Copies and lists filled by AddAll share their patterns until one of them
// changes; every change must stay with the list it was made on.
TEST(FListTest, CopiesAreIndependent) {
  FList parent = Make({"*.BAK", "*.TMP"});

  FList child;
  child.AddAll(parent);
  child.Add("*.OBJ");
  EXPECT_EQ(Patterns(parent), (Texts{"*.BAK", "*.TMP"}));
  EXPECT_EQ(Patterns(child), (Texts{"*.BAK", "*.TMP", "*.OBJ"}));

  FList copy(parent);
  parent.Remove("*.bak");
  EXPECT_EQ(Patterns(copy), (Texts{"*.BAK", "*.TMP"}));
  EXPECT_EQ(Patterns(parent), (Texts{"*.TMP"}));

  FList assigned;
  assigned = copy;
  assigned.Clear();
  EXPECT_EQ(Patterns(copy), (Texts{"*.BAK", "*.TMP"}));
  EXPECT_EQ(assigned.Count(), 0u);

  FList sibling(copy);
  copy.Clear();
  EXPECT_EQ(Patterns(sibling), (Texts{"*.BAK", "*.TMP"}));
  copy.Add("new");
  EXPECT_EQ(Patterns(sibling), (Texts{"*.BAK", "*.TMP"}));

  FList grandchild;
  grandchild.AddAll(sibling);
  sibling.Add("*.LOG");
  grandchild.Remove("*.TMP");
  EXPECT_EQ(Patterns(sibling), (Texts{"*.BAK", "*.TMP", "*.LOG"}));
  EXPECT_EQ(Patterns(grandchild), (Texts{"*.BAK"}));
}

// Long lists look for duplicates differently from short ones; they must
// behave the same through growth, removal, re-adding and merging.
TEST(FListTest, LongListsStayOrderedAndDuplicateFree) {
  FList list;
  Texts expected;
  for (int i = 0; i < 100; ++i) {
    std::string p = "p" + std::to_string(i);
    list.Add(p);
    list.Add("P" + std::to_string(i / 2));  // always already stored
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expected.push_back(p);
  }
  EXPECT_EQ(Patterns(list), expected);

  for (int i = 10; i < 90; i += 3) list.Remove("p" + std::to_string(i));
  std::erase_if(expected, [](const std::string& p) {
    int i = std::stoi(p.substr(1));
    return i >= 10 && i < 90 && (i - 10) % 3 == 0;
  });
  EXPECT_EQ(Patterns(list), expected);
  list.Add("p10");
  list.Add("p10");
  expected.push_back("P10");
  EXPECT_EQ(Patterns(list), expected);

  FList other;
  Texts merged = expected;
  for (int i = 0; i < 200; i += 7) {
    other.Add("P" + std::to_string(i));
    std::string p = "P" + std::to_string(i);
    if (std::find(merged.begin(), merged.end(), p) == merged.end()) merged.push_back(p);
  }
  FList copy(list);
  list.AddAll(other);
  EXPECT_EQ(Patterns(list), merged);
  EXPECT_EQ(Patterns(copy), expected);
  list.Add("p196");
  EXPECT_EQ(Patterns(list), merged);
}

// A long list answers through its index of literal heads and tails; the
// answer must be the one asking every pattern gives, also after changes.
TEST(FListTest, LongListsMatchExactlyAsEveryPatternWould) {
  std::mt19937 random(7);
  const std::string alphabet = "AB.-*?[]^";
  auto text = [&](size_t most, bool wild) {
    std::string t;
    size_t n = 1 + random() % most;
    for (size_t i = 0; i < n; ++i) t += alphabet[random() % (wild ? alphabet.size() : 4)];
    return t;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back(text(7, false));
  names.push_back("");

  for (int round = 0; round < 40; ++round) {
    FList list;
    std::vector<std::string> patterns;
    for (int i = 0; i < 30; ++i) {
      std::string p = text(6, true);
      list.Add(p);
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    }
    for (int change = 0; change < 3; ++change) {
      for (const std::string& name : names) {
        bool expected = false;
        for (const std::string& p : patterns)
          expected = expected || WildMatch(name.c_str(), p.c_str());
        ASSERT_EQ(list.Matches(name.c_str()), expected) << "name " << name;
      }
      // Changing the list must not leave an outdated index behind.
      std::string gone = patterns[random() % patterns.size()];
      list.Remove(gone);
      patterns.erase(std::find(patterns.begin(), patterns.end(), gone));
      std::string added = text(4, false);
      list.Add(added);
      if (std::find(patterns.begin(), patterns.end(), added) == patterns.end()) {
        patterns.push_back(added);
      }
    }
  }
}

// Removals leave room behind that is closed up later; whatever mix of
// changes a list goes through, across the length where it starts keeping a
// map of its patterns and back down to nothing, it reads as a plain ordered
// list with the same changes would.
TEST(FListTest, AnyMixOfChangesReadsAsAPlainOrderedList) {
  std::mt19937 random(11);
  auto add = [](Texts& model, const std::string& p) {
    if (std::find(model.begin(), model.end(), p) == model.end()) model.push_back(p);
  };
  FList list;
  Texts model;
  FList other;
  Texts otherModel;
  for (int step = 0; step < 20000; ++step) {
    const std::string p = "P" + std::to_string(random() % 60);
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        list.Add(p);
        add(model, p);
        break;
      case 4:
      case 5:
      case 6:
        list.Remove(p);
        std::erase(model, p);
        break;
      case 7: {
        // A copy changed on its own leaves the original as it was.
        FList copy(list);
        copy.Remove(p);
        copy.Add("Q");
        ASSERT_EQ(Patterns(list), model);
        other = copy;
        otherModel = model;
        std::erase(otherModel, p);
        add(otherModel, "Q");
        break;
      }
      case 8:
        list.AddAll(other);
        for (const std::string& q : otherModel) add(model, q);
        break;
      default:
        if (random() % 20 == 0) {
          list.Clear();
          model.clear();
        }
        break;
    }
    ASSERT_EQ(list.Count(), model.size()) << "step " << step;
    if (step % 7 == 0) {
      ASSERT_EQ(Patterns(list), model) << "step " << step;
    }
    ASSERT_EQ(list.Matches(p.c_str()), std::find(model.begin(), model.end(), p) != model.end());
    ASSERT_EQ(Patterns(other), otherModel) << "step " << step;
  }
}

// Each pattern keeps the origin it was added with through every change, in
// short lists and long ones; FirstMatch names a pattern exactly when
// Matches answers yes, the first in stored order; the removals recorded are
// those since the list was last emptied, and a copy's origins are its own.
TEST(FListTest, OriginsStayWithTheirPatterns) {
  std::mt19937 random(5);
  struct Entry {
    std::string pattern;
    uint32_t origin;
  };
  std::vector<Entry> model;
  std::vector<FList::Removal> removed;
  uint32_t cleared = 0;
  FList list;
  auto find = [&model](const std::string& p) {
    return std::find_if(model.begin(), model.end(),
                        [&p](const Entry& e) { return e.pattern == p; });
  };
  for (uint32_t step = 1; step < 20000; ++step) {
    // Some changes come without an origin, as the walk of a plain run gives them.
    const uint32_t origin = random() % 4 == 0 ? 0 : step;
    const std::string p = "P" + std::to_string(random() % 40) + (random() % 3 == 0 ? "*" : "");
    switch (random() % 12) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        const bool fresh = find(p) == model.end();
        ASSERT_EQ(list.Add(p, origin), fresh) << "step " << step;
        if (fresh) model.push_back({p, origin});
        break;
      }
      case 5:
      case 6:
      case 7:
        list.Remove(p, origin);
        if (auto at = find(p); at != model.end()) {
          model.erase(at);
          if (origin != 0) removed.push_back({p, origin});
        }
        break;
      case 8:
        if (random() % 15 == 0) {
          list.Clear(origin);
          model.clear();
          removed.clear();
          cleared = origin;
        }
        break;
      case 9:
        if (!model.empty()) {
          const size_t i = random() % model.size();
          list.SetOriginAt(i, step);
          model[i].origin = step;
        }
        break;
      default: {
        FList copy(list);
        if (copy.Count() > 0) copy.SetOriginAt(0, 7);
        copy.Add("Q", 8);
        copy.Remove(p, 9);
        break;
      }
    }
    ASSERT_EQ(list.Count(), model.size()) << "step " << step;
    ASSERT_EQ(list.ClearedBy(), cleared);
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(list.At(i), model[i].pattern) << "step " << step;
      ASSERT_EQ(list.OriginAt(i), model[i].origin) << "step " << step << " slot " << i;
    }
    ASSERT_EQ(list.Find(p),
              find(p) == model.end() ? FList::kNone : static_cast<size_t>(find(p) - model.begin()));
    const std::string name = "P" + std::to_string(random() % 40) + (random() % 2 ? "X" : "");
    size_t first = FList::kNone;
    for (size_t i = 0; i < model.size() && first == FList::kNone; ++i) {
      if (WildMatch(name.c_str(), model[i].pattern.c_str())) first = i;
    }
    ASSERT_EQ(list.FirstMatch(name.c_str()), first) << "step " << step << " name " << name;
    ASSERT_EQ(list.Matches(name.c_str()), first != FList::kNone);
    const FList::Removal* last = list.LastRemovalMatching(name.c_str());
    const FList::Removal* expected = nullptr;
    for (const FList::Removal& r : removed) {
      if (WildMatch(name.c_str(), r.pattern.c_str())) expected = &r;
    }
    ASSERT_EQ(last == nullptr, expected == nullptr) << "step " << step;
    if (last != nullptr) {
      ASSERT_EQ(last->pattern, expected->pattern);
      ASSERT_EQ(last->origin, expected->origin);
    }
  }
}

// A list that takes another's patterns takes their origins with them.
TEST(FListTest, AddAllBringsTheOrigins) {
  FList other;
  other.Add("A", 1);
  other.Add("B", 2);
  FList own;
  own.Add("B", 3);
  own.AddAll(other);
  EXPECT_EQ(Patterns(own), (Texts{"B", "A"}));
  EXPECT_EQ(own.OriginAt(0), 3u);
  EXPECT_EQ(own.OriginAt(1), 1u);
  FList empty;
  empty.AddAll(other);
  EXPECT_EQ(empty.OriginAt(1), 2u);
}

// A rules file may add or remove patterns by the million; a removal, of a
// pattern that is there or of one that is not, must cost what an addition
// costs, not a search of the list.
TEST(FListTest, RemovingCostsWhatAddingCostsHoweverLongTheList) {
  constexpr int kCount = 1000000;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  std::vector<std::string> names(kCount);
  for (int i = 0; i < kCount; ++i) names[i] = "*." + std::to_string(i);
  std::vector<std::string> absent(kCount);
  for (int i = 0; i < kCount; ++i) absent[i] = "~" + std::to_string(i);

  FList list;
  Clock::time_point start = Clock::now();
  for (const std::string& name : names) list.Add(name);
  const double adding = seconds(start);
  ASSERT_EQ(list.Count(), static_cast<size_t>(kCount));

  start = Clock::now();
  for (const std::string& name : absent) list.Remove(name);
  const double removingAbsent = seconds(start);
  ASSERT_EQ(list.Count(), static_cast<size_t>(kCount));

  std::shuffle(names.begin(), names.end(), std::mt19937(3));
  start = Clock::now();
  for (int i = 0; i < kCount / 2; ++i) list.Remove(names[i]);
  const double removingPresent = seconds(start);
  ASSERT_EQ(list.Count(), static_cast<size_t>(kCount - kCount / 2));
  // What is left still matches, what went does not.
  EXPECT_TRUE(list.Matches(("X." + names[kCount - 1].substr(2)).c_str()));
  EXPECT_FALSE(list.Matches(("X." + names[0].substr(2)).c_str()));

  // A few times over, for a loaded machine; a search per removal would be
  // a hundred thousand times over.
  EXPECT_LT(removingAbsent, 5 * adding + 0.05) << adding << " s to add";
  EXPECT_LT(removingPresent, 5 * adding + 0.05) << adding << " s to add";
}

TEST(FListDeathTest, EmptyPatternIsAProgrammingError) {
  FList list;
  EXPECT_DEATH(list.Add(""), "name != 0 && \\*name != 0");
  EXPECT_DEATH(list.Remove(""), "name != 0 && \\*name != 0");
}

}  // namespace
