// pid_namespace.h - a private pid namespace for the processes that a caller
// starts, so that none of them outlives it.
//
// Life cycle
// ----------
//   sandbox::MoveIntoOwnPidNamespace();  once, right after entering a user
//                                        namespace of one's own (see below)
//   {
//       sandbox::PidNamespace pids;      the caller's next children go into
//       fork() ...                       a new pid namespace, where /proc
//                                        shows only them
//   }                                    everything in it killed, the
//                                        caller's children there waited for;
//                                        its next children go where they
//                                        went before
//
// The caller itself stays in its pid namespace; the processes it starts
// afterwards, and all theirs, are in the new one.  Its first process is an
// init of its own, forked at once: pid 1 there, which mounts the namespace's
// proc on /proc in the caller's mount namespace, lets the kernel reap every
// orphan handed to it, and does nothing else (it keeps, until it ends, the
// copies of the caller's descriptors that it was forked with).  When the init
// dies, the kernel kills every process in the namespace, daemons and the
// children of killed parents among them.  The end of a PidNamespace kills it;
// it also dies with the thread that made it (PR_SET_PDEATHSIG), so that
// thread must be the one that ends it.
//
// While a PidNamespace lives:
// - /proc is the new namespace's, in which the caller, being outside it, has
//   no pid: /proc/self (and what leads there, such as the sandbox's /dev/fd
//   and /dev/stdin) does not resolve for the caller, only for the processes
//   it starts;
// - the caller can start no thread: the kernel makes no thread of a process
//   whose children go into another pid namespace than its own.  The
//   processes it starts can.
//
// After a sandbox the caller's children must go into its own pid namespace
// again, not least because only then can it start threads.  setns allows
// that only with CAP_SYS_ADMIN over that namespace: root has it over the
// host's, a process in a user namespace of its own has not.  Such a process
// first moves into a pid namespace of that user namespace (below), to which
// it can come back.
//
// Errors are fatal, as in the rest of the sandbox: the reason is printed and
// the process exits with status 2.
#ifndef SANDBOX_PID_NAMESPACE_H
#define SANDBOX_PID_NAMESPACE_H

#include <sys/stat.h>
#include <sys/types.h>

namespace sandbox {

// For a process that has just entered a user namespace of its own and has
// one thread.  Makes a pid namespace of that user namespace, with an init
// and its /proc as above, and forks into it: the child returns and carries on
// as the process, under a pid of the new namespace, while the process that
// was started only waits for it, holding the descriptors it had, and then
// ends as the child ended (with its exit status, or by its signal).
void MoveIntoOwnPidNamespace();

class PidNamespace {
public:
    // The caller's next children go into a new pid namespace, whose init has
    // already mounted its proc on /proc.
    PidNamespace();
    // Kills every process in the namespace, waits for those that are the
    // caller's children (as if they had been waited for), and sends the
    // caller's next children where they went before.
    ~PidNamespace();
    PidNamespace(const PidNamespace &) = delete;
    PidNamespace &operator=(const PidNamespace &) = delete;

private:
    void ReapChildren() const;

    int proc_ = -1;   // the caller's /proc, from before the new one
    int saved_ = -1;  // the namespace its children went to before
    struct stat namespace_ = {};  // the new one, to know its processes by
    pid_t init_ = -1;
};

}  // namespace sandbox

#endif  // SANDBOX_PID_NAMESPACE_H
