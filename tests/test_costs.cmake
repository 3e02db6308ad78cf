# Read by ctest after the test programs' own lists: the tests that take
# longest, with about the seconds they take, so that `ctest -j` starts them
# first and the short ones fill the other jobs around them rather than wait
# for them at the end. They run the real binary into the program's 3-second
# pauses between tries of a failed open. A name not there is passed over.
set_tests_properties(InspectPerson.AccessZibrelWillAskForIsCheckedAsTheRunningUser PROPERTIES COST 15)
set_tests_properties(CommandLine.EmptyNodeReportsPcbSysAndStopsAtTheUsersOpen PROPERTIES COST 6)
set_tests_properties(CommandLine.DosNamesMapThroughTheDriveAndLetterCase PROPERTIES COST 3)
# Under DOSBox: the program's pauses, and ZIBREL.COM's wait for a bridge
# that is not running.
set_tests_properties(DosBox.AnAnswerThatFallsSilentEndsWith99 PROPERTIES COST 11)
set_tests_properties(DosBox.AMissingPcboardSysReachesTheBatchFileAsErrorlevel99 PROPERTIES COST 7)
set_tests_properties(DosBox.TheLauncherRunsADoorInItsOwnDosBoxBetweenNativeRuns PROPERTIES COST 7)
set_tests_properties(DosBox.NoBridgeRunningEndsWithTheDosSidesLineAndErrorlevel99 PROPERTIES COST 6)
set_tests_properties(DosBox.SetExtuserAndRetryCountInTheBatchFileReachZibrel PROPERTIES COST 4)
