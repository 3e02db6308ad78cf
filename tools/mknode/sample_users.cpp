/*
 * Turns a user number into a complete made-up caller, and fills the application sections that
 * belong to that caller. MakeSampleUser seeds one Dice with the number and passes it by reference
 * to its helpers, so they all draw from a single sequence and the order of the draws is part of
 * the result: a draw added or removed changes the fields after it. Names don't use the dice but
 * come from arithmetic on the number, which keeps them distinct. AppStaticData runs a Dice of its
 * own, and AppConfData computes its bytes from the membership.
 */
#include "tools/mknode/sample_users.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "common/conf_tables.h"

namespace zibrel::mknode {

namespace {

using namespace std::string_view_literals;

constexpr std::array FirstNames = {
    "JOHN"sv,  "MARY"sv,   "ALICE"sv,  "ROBERT"sv, "LINDA"sv,  "JAMES"sv,  "SUSAN"sv,   "DAVID"sv,
    "KAREN"sv, "PAUL"sv,   "NANCY"sv,  "MARK"sv,   "LISA"sv,   "STEVEN"sv, "BETTY"sv,   "GEORGE"sv,
    "HELEN"sv, "KEVIN"sv,  "SANDRA"sv, "BRIAN"sv,  "DONNA"sv,  "EDWARD"sv, "CAROL"sv,   "RONALD"sv,
    "RUTH"sv,  "ANTHONY"sv, "SHARON"sv, "JASON"sv, "MICHELLE"sv, "FRANK"sv, "LAURA"sv,  "GARY"sv,
    "SARAH"sv, "ERIC"sv,   "KIMBERLY"sv, "PETER"sv, "DEBORAH"sv, "WALTER"sv, "JESSICA"sv, "HENRY"sv,
    "ANNA"sv,  "CARL"sv,   "DIANE"sv,  "ARTHUR"sv, "JULIE"sv,  "RALPH"sv,  "JOYCE"sv,   "ROGER"sv};
constexpr std::array LastNames = {
    "DOE"sv,      "SMITH"sv,    "BROWN"sv,    "JONES"sv,    "MILLER"sv,   "DAVIS"sv,    "WILSON"sv,
    "MOORE"sv,    "TAYLOR"sv,   "ANDERSON"sv, "THOMAS"sv,   "JACKSON"sv,  "WHITE"sv,    "HARRIS"sv,
    "MARTIN"sv,   "THOMPSON"sv, "GARCIA"sv,   "MARTINEZ"sv, "ROBINSON"sv, "CLARK"sv,    "LEWIS"sv,
    "LEE"sv,      "WALKER"sv,   "HALL"sv,     "ALLEN"sv,    "YOUNG"sv,    "KING"sv,     "WRIGHT"sv,
    "LOPEZ"sv,    "HILL"sv,     "SCOTT"sv,    "GREEN"sv,    "ADAMS"sv,    "BAKER"sv,    "NELSON"sv,
    "CARTER"sv,   "MITCHELL"sv, "PEREZ"sv,    "ROBERTS"sv,  "TURNER"sv,   "PHILLIPS"sv, "CAMPBELL"sv,
    "PARKER"sv,   "EVANS"sv,    "EDWARDS"sv,  "COLLINS"sv,  "STEWART"sv,  "MORRIS"sv,   "ROGERS"sv,
    "REED"sv,     "COOK"sv,     "MORGAN"sv,   "BELL"sv,     "MURPHY"sv,   "BAILEY"sv,   "RIVERA"sv,
    "COOPER"sv,   "RICHARDSON"sv, "COX"sv,    "HOWARD"sv,   "WARD"sv,     "TORRES"sv,   "PETERSON"sv,
    "GRAY"sv};
constexpr size_t InitialCount = 26;
// 48 first names, 64 last names and 26 initials make 79872 names, more than MaxUsers, so no two
// users of a node share one. Shortening a list can break that, or the coprimality the stride below
// needs.
constexpr uint32_t NameCount = FirstNames.size() * LastNames.size() * InitialCount;
// Coprime to NameCount, so user numbers map to distinct names.
constexpr uint32_t NameStride = 40009;

// Keeps a city with its area code, so a user's phone numbers fit the place.
struct City {
  std::string_view name;
  std::string_view areaCode;
};
constexpr std::array<City, 24> Cities = {{
    {"BOSTON, MA", "617"},      {"DENVER, CO", "303"},      {"AUSTIN, TX", "512"},
    {"SALEM, OR", "503"},       {"CHICAGO, IL", "312"},     {"SEATTLE, WA", "206"},
    {"ATLANTA, GA", "404"},     {"PHOENIX, AZ", "602"},     {"TAMPA, FL", "813"},
    {"OMAHA, NE", "402"},       {"RALEIGH, NC", "919"},     {"TULSA, OK", "918"},
    {"BOISE, ID", "208"},       {"DAYTON, OH", "513"},      {"MADISON, WI", "608"},
    {"FRESNO, CA", "209"},      {"RENO, NV", "702"},        {"DULUTH, MN", "218"},
    {"MOBILE, AL", "205"},      {"TOLEDO, OH", "419"},      {"SPOKANE, WA", "509"},
    {"LUBBOCK, TX", "806"},     {"BANGOR, ME", "207"},      {"ALBUQUERQUE, NM", "505"},
}};
constexpr std::array Passwords = {"SWORDFISH"sv, "ROSEBUD"sv, "PLUGH"sv,   "XYZZY"sv,  "OPENSESAME"sv,
                                  "TIGER"sv,     "DRAGON"sv,  "MODEM"sv,   "BAUDRATE"sv, "ZMODEM"sv,
                                  "FIDO"sv,      "ANSI"sv,    "ECHOMAIL"sv, "QWERTY"sv, "SNOOPY"sv,
                                  "FALCON"sv};
constexpr std::array CallerComments = {
    "Likes the trivia door"sv,      "Found us through a friend"sv,  "Ham radio operator"sv,
    "Writes shareware utilities"sv, "Here for the file areas"sv,    "Plays chess by mail"sv,
    "Amiga user"sv,                 "Runs a BBS of his own"sv,      ""sv};
constexpr std::array SysopComments = {
    "Verified by voice call"sv, "Pays by check"sv,        "Subscriber since 1991"sv,
    "Asked for more time"sv,    "Upload ratio OK"sv,      "Moderates the chess echo"sv,
    ""sv};
// Repeated entries act as weights: 20 comes up twice as often as each other level.
constexpr std::array<uint8_t, 5> CallerSecurityLevels = {10, 20, 20, 30, 50};
constexpr uint8_t SysopSecurityLevel = 110;
// Goes into laterSecurityLevel of each user, the sysop included.
constexpr uint8_t ExpiredSecurityLevel = 10;
// Weighted by repetition like the security levels: Z has three chances in seven.
constexpr std::string_view Protocols = "ZZZYXGK";

constexpr int ConfBitSet1 = 1, ConfBitSet2 = 2, ConfBitSet3 = 3, ConfBitSet4 = 4, ConfBitSet5 = 5;
// Bit set numbers start at 1 and bits at 0, so Bit(3) is 4. Must match ConfMembership::InBitSet,
// which shifts back by the same amount.
constexpr uint8_t Bit(int number) { return static_cast<uint8_t>(1u << (number - 1)); }

// Callers mostly join low-numbered conferences; one caller in eight has
// joined one anywhere up to the last.
constexpr uint32_t CommonConferenceWindow = 200;
constexpr uint32_t FarConferenceEvery = 8;

// A small, fast mixing function: the same user number always gives the
// same values.
class Dice {
 public:
  // The user number fills the upper half of the state and the salt the lower, so different users
  // start from different states, and one user can have separate sequences under different salts.
  Dice(uint32_t user, uint32_t salt) : state_(uint64_t{user} << 32 | salt) {}
  uint64_t Next() {
    // The state moves on by a fixed odd step, and the shifts and multiplications spread it over
    // the whole result, so neighbouring user numbers still give unrelated values.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. The test for 0 avoids a division by zero; it also makes OneIn(0) true.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

std::string NameOf(uint32_t user) {
  // The product is taken in 64 bits because it can pass 32. The index is then split into first
  // name, last name and initial. User 1 has index 0, "JOHN A DOE". User 2 has index 40009: 40009 %
  // 48 = 25 gives ANTHONY, the quotient 833 % 64 = 1 gives SMITH, and 833 / 64 = 13 gives N. User
  // numbers start at 1.
  uint32_t index = static_cast<uint32_t>((uint64_t{user - 1} * NameStride) % NameCount);
  std::string_view first = FirstNames[index % FirstNames.size()];
  index /= FirstNames.size();
  std::string_view last = LastNames[index % LastNames.size()];
  char initial = static_cast<char>('A' + index / LastNames.size());
  return std::string(first) + " " + initial + " " + std::string(last);
}

std::string Pair(uint32_t n) {
  // Room for two digits and the NUL; the remainder keeps larger numbers to two digits.
  char text[3];
  std::snprintf(text, sizeof text, "%02u", n % 100);
  return text;
}

// A YYMMDD date in the given years (two-digit pairs past 99 wrap to 00).
std::string DateText(Dice& dice, uint32_t firstYear, uint32_t years) {
  uint32_t year = firstYear + dice.Below(years);
  // Days stop at 28, so the date exists in whatever month is drawn. With a first year of 97 and
  // five years, the last two years, 100 and 101, come out as 00 and 01.
  return Pair(year) + Pair(1 + dice.Below(12)) + Pair(1 + dice.Below(28));
}

std::string PhoneNumber(Dice& dice, std::string_view areaCode) {
  char text[16];
  // The result has the form 617-555-0042. The precision limits how much of the area code is read,
  // as a string_view needn't end in a NUL.
  std::snprintf(text, sizeof text, "%.3s-555-%04u", areaCode.data(), dice.Below(10000));
  return text;
}

void AddMembership(std::vector<ConfMembership>& list, uint16_t conference, uint8_t bitSets,
                   int32_t lastRead) {
  // A conference already in the list keeps its first entry, and the new one is dropped. The list
  // may thus end up shorter than the number of picks, though the dice have been used for each of
  // them.
  for (const ConfMembership& m : list)
    if (m.conference == conference) return;
  list.push_back({conference, bitSets, lastRead});
}

// Set 1 is certain, set 3 has three chances in four, sets 2 and 5 one in eight and one in four.
// Sets 1 and 3 together give 1 + 4 = 5.
uint8_t BitSetsOf(Dice& dice, bool sysop) {
  uint8_t sets = Bit(ConfBitSet1);
  if (!dice.OneIn(4)) sets |= Bit(ConfBitSet3);
  if (dice.OneIn(8)) sets |= Bit(ConfBitSet2);
  if (dice.OneIn(4)) sets |= Bit(ConfBitSet5);
  // The sysop is in set 4 without a draw, so the sysop's sequence is one draw shorter here than a
  // caller's.
  if (sysop || dice.OneIn(16)) sets |= Bit(ConfBitSet4);
  return sets;
}

std::vector<ConfMembership> MembershipsOf(const NodeLayout& layout, uint32_t user, Dice& dice) {
  const bool sysop = user == 1;
  const uint32_t extra = layout.geometry.extraConfs;
  std::vector<ConfMembership> list;
  // Everyone is in conference 0, so the list is never empty. MakeSampleUser relies on that when it
  // picks the last conference.
  AddMembership(list, 0, Bit(ConfBitSet1) | Bit(ConfBitSet3), static_cast<int32_t>(100 + dice.Below(900)));
  for (uint32_t k = 0, picks = 2 + dice.Below(3); k < picks; ++k)
    AddMembership(list, static_cast<uint16_t>(1 + dice.Below(BaseConfs - 1)), BitSetsOf(dice, sysop),
                  static_cast<int32_t>(dice.Below(5000)));
  if (extra > 0) {
    // With 20 extra conferences the window is 20; with 5000 it is 200, so the picks stay within
    // conferences 40 to 239.
    const uint32_t window = std::min(extra, CommonConferenceWindow);
    for (uint32_t k = 0, picks = 1 + dice.Below(4); k < picks; ++k)
      AddMembership(list, static_cast<uint16_t>(BaseConfs + dice.Below(window)),
                    BitSetsOf(dice, sysop), static_cast<int32_t>(1 + dice.Below(20000)));
    // Depends on the user number, not on the dice: users 8, 16, 24 and so on get a pick from the
    // whole range. It may still land on a conference already joined, and then adds nothing.
    if (user % FarConferenceEvery == 0)
      AddMembership(list, static_cast<uint16_t>(BaseConfs + dice.Below(extra)), BitSetsOf(dice, sysop),
                    static_cast<int32_t>(1 + dice.Below(20000)));
  }
  // The picks come in random order, but SampleUser promises ascending numbers. No number occurs
  // twice, so the order is fully determined.
  std::sort(list.begin(), list.end(),
            [](const ConfMembership& a, const ConfMembership& b) { return a.conference < b.conference; });
  return list;
}

}  // namespace

SampleUser MakeSampleUser(const NodeLayout& layout, uint32_t userNo) {
  Dice dice(userNo, 0x5A4D);
  const bool sysop = userNo == 1;
  const City& city = dice.Pick(Cities);
  SampleUser u;
  u.name = NameOf(userNo);
  u.city = std::string(city.name);
  u.password = std::string(dice.Pick(Passwords));
  u.businessPhone = PhoneNumber(dice, city.areaCode);
  u.homePhone = PhoneNumber(dice, city.areaCode);
  u.lastCallDate = DateText(dice, 95, 2);
  u.lastCallTime = Pair(dice.Below(24)) + ":" + Pair(dice.Below(60));
  u.expertMode = dice.OneIn(3) ? 'Y' : 'N';
  u.protocol = Protocols[dice.Below(static_cast<uint32_t>(Protocols.size()))];
  u.packedFlags = static_cast<uint8_t>(dice.Below(4));
  u.lastScanDate = DateText(dice, 93, 2);
  // For the sysop no level is drawn, so the later draws sit one place earlier in the sequence than
  // a caller's.
  u.securityLevel = sysop ? SysopSecurityLevel : dice.Pick(CallerSecurityLevels);
  u.numberOfCalls = static_cast<uint16_t>(1 + dice.Below(2500));
  u.pageLength = dice.OneIn(4) ? 24 : 23;
  u.filesUploaded = static_cast<uint16_t>(dice.Below(300));
  u.filesDownloaded = static_cast<uint16_t>(dice.Below(900));
  u.bytesToday = static_cast<int32_t>(dice.Below(600000));
  u.comment1 = std::string(dice.Pick(CallerComments));
  u.comment2 = sysop ? "Sysop" : std::string(dice.Pick(SysopComments));
  u.minutesUsed = static_cast<uint16_t>(dice.Below(60));
  u.subscriptionEnd = DateText(dice, 97, 5);
  u.laterSecurityLevel = ExpiredSecurityLevel;
  // The totals follow from the file counts, so a user with no files has no bytes. The largest, 899
  // * 219999, is below 200 million and fits an int32_t.
  u.totalDownloaded = static_cast<int32_t>(u.filesDownloaded * (20000 + dice.Below(200000)));
  u.totalUploaded = static_cast<int32_t>(u.filesUploaded * (20000 + dice.Below(200000)));
  u.deleteMark = 'N';
  u.messagesRead = static_cast<int32_t>(dice.Below(40000));
  u.messagesLeft = static_cast<int32_t>(dice.Below(2000));
  u.conferences = MembershipsOf(layout, userNo, dice);
  // Picked from the memberships, so the user was last in a conference they belong to.
  u.lastConference = u.conferences[dice.Below(static_cast<uint32_t>(u.conferences.size()))].conference;
  return u;
}

std::vector<uint8_t> AppStaticData(const AppLayout& app, const SampleUser& user, uint32_t userNo) {
  std::vector<uint8_t> data(app.staticSize, 0);
  // A tag, the user's number and the number of conferences the user has
  // data in: enough for a reader to tell the sections apart.
  std::string tag = app.name.substr(0, 4);
  std::copy(tag.begin(), tag.end(), data.begin());
  // The version serves as the salt, so two applications with the same version and size get the
  // same filler for a user and differ by their tags.
  Dice dice(userNo, static_cast<uint32_t>(app.version));
  for (size_t i = tag.size(); i < data.size(); ++i) data[i] = static_cast<uint8_t>(1 + dice.Below(255));
  if (data.size() > tag.size() + 1) {
    // The low byte of the user number: user 300 is stored as 44. The membership count fits a byte,
    // as a user has at most ten.
    data[tag.size()] = static_cast<uint8_t>(userNo);
    data[tag.size() + 1] = static_cast<uint8_t>(user.conferences.size());
  }
  return data;
}

std::vector<uint8_t> AppConfData(const AppLayout& app, const ConfMembership& membership) {
  std::vector<uint8_t> data(app.confSize, 0);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(1 + (membership.conference + 7 * i + membership.lastRead) % 250);
  return data;
}

}  // namespace zibrel::mknode
