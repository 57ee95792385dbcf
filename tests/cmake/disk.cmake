# Disk read stress engine over fake volumes (both builds) and the drive list.
quorlin_test(disk_tester_test SOURCES disk_tester_test.cpp drives_test.cpp
             LIBS quorlin_engines MAIN)
