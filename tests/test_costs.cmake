# Read by ctest after the test programs' own lists: the tests that take
# longest, with about the seconds they take, so that `ctest -j` starts them
# first and the short ones fill the other jobs around them rather than wait
# for them at the end. They run the real binary into the program's 3-second
# pauses between tries of a failed open. A name not there is passed over.
set_tests_properties(InspectPerson.AccessZibrelWillAskForIsCheckedAsTheRunningUser PROPERTIES COST 15)
set_tests_properties(CommandLine.EmptyNodeReportsPcbSysAndStopsAtTheUsersOpen PROPERTIES COST 6)
set_tests_properties(CommandLine.DosNamesMapThroughTheDriveAndLetterCase PROPERTIES COST 3)
