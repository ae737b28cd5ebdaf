\name{icindex}
\alias{icindex}
\title{Discordance index of each case}
\description{
  For each case (row of \code{order}) the table of patterns is rearranged so
  that position \eqn{j} holds pattern \code{order[i, j]}, and the pairs at
  which the rearranged patterns and \code{score} run against each other are
  counted three ways. The index of the case is the sum of the three counts.
  Many cases can be split into chunks computed on the workers of a cluster or
  on local cores.
}
\usage{
icindex(order, patterns, score, cl = NULL, cores = NULL, chunks = NULL,
        progress = interactive())
}
\arguments{
  \item{order}{an integer matrix with one row per case and \eqn{2^K} columns:
    \code{order[i, j]} is the number (row of \code{patterns}) of the pattern
    that case \eqn{i} puts at position \eqn{j}, in \eqn{1..2^K}. A pattern
    may appear at several positions. Row names, if any, name the result.
    An integer matrix is handed to the compiled routine as it is, with no
    copy. A double matrix of whole numbers is converted to integer once;
    where the \pkg{rlang} package is installed, its
    \code{is_integerish()} checks the entries without a copy (base \R{}
    needs a logical matrix of the table's size for the check). A
    data frame of numeric columns (or any object that \code{as.matrix()}
    turns into a numeric matrix) is taken as that matrix, and its row names,
    unless they are the automatic \code{1..n}, name the result. A single
    case is a one-row matrix (\code{matrix(x, nrow = 1)} or
    \code{rbind(x)}). \code{\link{pattern_number}} turns cases held as
    rearranged 0/1 patterns into such rows.}
  \item{patterns}{an integer matrix with \eqn{2^K} rows and \eqn{K} columns
    (\eqn{K \le 26}, the largest table that compiled code can be handed),
    one row per pattern, usually of 0 (attribute absent) and 1 (present);
    \code{\link{binary_patterns}(K)} makes the table of all binary patterns.
    Other whole numbers in the integer range are allowed (see
    \sQuote{The integer range}). A double matrix is converted once.}
  \item{score}{a numeric matrix of the same shape as \code{patterns}; row
    \eqn{j} belongs to position \eqn{j}. \code{NA}, \code{NaN} and infinite
    values are allowed (see Details).}
  \item{cl}{\code{NULL}, a cluster made by
    \code{parallel::\link[parallel]{makeCluster}} (socket clusters, also
    across machines, or forked ones on Unix), or \code{"future"} for the
    futures of the plan set with \code{future::plan()} (see
    \sQuote{Engines}). Workers need the package installed but not on their
    library path: the caller's library paths are sent along, set on the
    worker while it loads the package and restored afterwards. A cluster is
    left running.}
  \item{cores}{the number of local processes to compute on when \code{cl} is
    \code{NULL}; \code{NULL} takes it from \code{getOption("VELNO.cores")},
    then \code{getOption("mc.cores")}, then 1. More than
    \code{parallel::\link[parallel]{detectCores}()} are cut down to that
    number, with a warning. On Unix the processes are forked children of
    this one, on Windows socket workers started for the call (no more than
    R's free connections) and stopped afterwards.}
  \item{chunks}{the number of chunks of consecutive cases, each computed with
    one call of the compiled routine; at most the number of cases.
    \code{NULL} chooses by the estimated work of the call (see
    \sQuote{Engines}). Where a chunk's part of \code{order} would have more
    than \eqn{2^{31} - 1}{2^31 - 1} entries, the most that compiled code can
    be handed, more chunks are used.}
  \item{progress}{\code{TRUE} to report progress as the chunks come back,
    \code{FALSE} for none. With the \pkg{progressr} package installed the
    progress is signalled through it, and its handlers decide whether and
    how it shows: call \code{progressr::handlers(global = TRUE)} once, or
    wrap the call in \code{progressr::with_progress()}. Without it a text
    progress bar goes to standard error. A call computed in one chunk
    reports nothing.}
}
\details{
  With \eqn{R} the rearranged pattern table and \eqn{S} the score table, the
  three counts are
  \itemize{
    \item pairs of attributes \eqn{l < m} within a position \eqn{j} with
      \eqn{R_{jl} \ne R_{jm}} and
      \eqn{(S_{jl} - S_{jm})(R_{jl} - R_{jm}) \le 0};
    \item pairs of positions \eqn{p < q} within an attribute \eqn{k} with
      \eqn{R_{pk} \ne R_{qk}} and
      \eqn{(S_{pk} - S_{qk})(R_{pk} - R_{qk}) \le 0};
    \item pairs of positions \eqn{p < q} whose row totals differ,
      \eqn{T_p \ne T_q}, and attributes \eqn{k} with
      \eqn{R_{pk} = R_{qk} = 1} and \eqn{(S_{pk} - S_{qk})(T_p - T_q) < 0}.
  }
  A tie in score is a discordance in the first two counts but not in the
  third. A pair whose score difference is \code{NaN} (an \code{NA} or
  \code{NaN} score, or two infinite scores of the same sign) is never
  counted. See \link{VELNO-package} for the counts in words.

  The work per case grows with the size of the table, \eqn{2^K K}{2^K * K},
  and is the same for every case; see \sQuote{Engines} for spreading many
  cases over processes.
}
\section{Engines}{
  The cases are split into chunks of consecutive rows, each computed with
  one call of the compiled routine, and the result is exactly that of a
  single call, in the order of the cases and named. Chunks go to workers
  as they free up, so a slow worker does not hold the rest. Each routine
  call first sorts the score table, which takes about as long as counting
  15 to 25 cases, so a chunk holds at least 320 cases, or as many as 64 MB
  of \code{order} holds or a second of work allows, but never fewer than
  16; workers still get a chunk each. Where \code{chunks} is not given,
  the last chunks that forked children, cluster workers and the futures of
  a multisession plan take get smaller, down to 64 cases or 10 ms of
  estimated work, whichever is more, so that the workers end close together instead of all
  waiting for one that took a whole chunk last.
  \itemize{
    \item One process (\code{cores = 1}, \code{cl = NULL}): a call that
      reports progress and whose work is estimated at more than about 5
      seconds is computed in chunks of about a second, so that progress
      moves and an interrupt is seen between chunks. Each chunk copies its
      rows of \code{order}, of at most 24 MB, into the memory of the chunk
      before, which R's collector frees first (where the system's malloc
      reuses freed blocks, as glibc's does on Linux); that added 1\% to 6\% to the
      call at \eqn{K = 10}, \eqn{N = 100,000}, and 9\% at \eqn{K = 14},
      \eqn{N = 4,000}, in repeated runs, so other calls are one routine call,
      with no copy.
    \item Local cores (\code{cores = n} on Unix): one forked child per
      worker reads \code{order} from the memory it shares with this
      process, takes the next chunk no other child has taken, cuts its rows
      itself and at the end sends back only their indexes; no socket
      connections are used. About four chunks per worker, more on long
      calls; a call too short to pay for the forks is computed in this
      process.
    \item A cluster given as \code{cl}: the pattern and score tables go to each
      worker once per call; workers that see this process's files read them
      from a file, all at once, and the others are sent them through their
      sockets, one after another. When every worker sees this process's files
      (workers on this machine), each chunk's rows go into a file of a
      directory for the call, in \file{/dev/shm} where it exists, else in
      the session's temporary directory, readable by this user only; the
      message that hands a worker its chunk only names the file, and the
      worker writes its indexes to a file as well. Messages thus stay a few
      hundred bytes: R's socket connections hold back the end of a message
      of more than about 4 KB until the other end acknowledges what came
      before, which takes about 40 ms. Workers on other machines get the
      rows in messages of about two megabytes. Two chunks at a time go to
      each worker, so that the next one is waiting when it is done, and the
      rows are cut from \code{order} only when their chunk is sent, while
      the other workers count. The end of a forked child of the session
      (of \code{parallel::mclapply()} or \code{cores}) while the call waits
      for its workers does not stall it. Cutting and writing the rows, about half a
      second for the 400 MB of \eqn{K = 10}, \eqn{N = 100000}, is what
      limits socket workers on one machine, so \code{cores} pays more
      there; clusters are the way to other machines.
    \item Futures (\code{cl = "future"}): the futures of the plan the user
      set with \code{future::plan()}: \code{plan(multisession)},
      \code{plan(cluster)} on other machines, or HPC schedulers through
      \pkg{future.batchtools} (Slurm, SGE, PBS, LSF). The package never
      chooses the plan. With \code{plan(multisession)} of two or more
      workers there is one future per worker, and the futures take chunks
      from a queue of files in a directory of the call as they free up, as
      socket workers take messages; a chunk that no future took in time is
      computed by the caller. The futures of \code{plan(multicore)} would be
      forked children of this process, so with two or more free workers
      (\code{future::nbrOfFreeWorkers()}) the call forks that many children
      itself, as \code{cores} does, and they read the tables from the memory
      they share with it; where the plan cannot fork (Windows, RStudio) its
      futures are used. A plan that evaluates its futures in this process,
      one after another (\code{plan(sequential)}, the plan a session starts
      with, or a multisession or multicore plan of one worker), is counted
      here as with \code{cl = NULL}, in the same chunks: futures would only
      add their cost. Other plans, and a multicore plan with fewer free
      workers, get a future per chunk, about two per worker; where the plan
      runs its futures on this machine the rows and the tables go through
      files and the futures carry only their names, elsewhere the rows and
      tables are the futures' globals. Each future costs some tens of milliseconds beyond
      its work (about 50 ms with \code{multisession}), a batchtools job
      seconds: give fewer, larger \code{chunks} there.
  }
  A worker that stops during a call (it quits, is killed or loses its
  connection) stops the call with an error that says so; no partial result
  is returned. Forked children still running are then ended, as are the
  socket workers started for \code{cores} on Windows. A cluster given as
  \code{cl} is left as it is: after such an error, or after an interrupt,
  its workers may still hold results of the call, and the next call on it
  stops with an error that asks for a new cluster rather than take them
  for its own. With \code{cl = "future"}, a call that stops early (for such
  an error or an interrupt) waits up to five seconds for its other futures to
  end, so that the plan does not keep them as running on workers that are
  gone.

  Measured on a shared 15-CPU machine, with a load average of 0.5 at the
  start (fastest of five runs, each round timing the engines in a new
  random order; permutation orders, all 0/1 patterns and distinct scores,
  except in the fifth row, which has scores rounded to 2 decimals and
  pattern values 0..2):
  \tabular{lrrrrrr}{
    \eqn{K}, \eqn{N} \tab 1 process \tab \code{cores = 2} \tab \code{cores = 4} \tab \code{cores = 8} \tab PSOCK, 4 workers \tab multisession, 4 \cr
    K = 10, N = 100,000 \tab 1.10 s \tab 0.80 s (1.4x) \tab 0.46 s (2.4x) \tab 0.28 s (3.9x) \tab 0.36 s (3.0x) \tab 0.49 s (2.2x) \cr
    K = 14, N = 4,000 \tab 0.97 s \tab 0.80 s (1.2x) \tab 0.44 s (2.2x) \tab 0.30 s (3.2x) \tab 0.43 s (2.3x) \tab 0.50 s (1.9x) \cr
    K = 12, N = 20,000 \tab 1.08 s \tab 0.82 s (1.3x) \tab 0.48 s (2.2x) \tab 0.30 s (3.5x) \tab 0.39 s (2.8x) \tab 0.44 s (2.5x) \cr
    K = 10, N = 20,000 \tab 0.22 s \tab 0.19 s (1.2x) \tab 0.11 s (2.0x) \tab 0.09 s (2.3x) \tab 0.11 s (1.9x) \tab 0.15 s (1.4x) \cr
    K = 10, N = 100,000, rounded \tab 1.78 s \tab 1.18 s (1.5x) \tab 0.65 s (2.7x) \tab 0.39 s (4.6x) \tab 0.56 s (3.2x) \tab 0.64 s (2.8x) \cr
    K = 16, N = 600 \tab 0.90 s \tab 0.72 s (1.2x) \tab 0.47 s (1.9x) \tab 0.41 s (2.2x) \tab 0.57 s (1.6x) \tab 0.73 s (1.2x) \cr
  }
  The machine's speed moved by up to half within minutes, so the ratios of
  one run scatter (in the three runs before this one \code{cores = 8} gave
  3.8x to 4.2x in the first row and 3.0x to 3.6x in the second). Forked children that only count parts of
  the cases cut beforehand, one part each, reach, in the same run, 3.2x (4
  children) and 4.0x (8) at \eqn{K = 10}, \eqn{N = 100000}, and 2.8x and
  3.1x at \eqn{K = 14}, \eqn{N = 4000}; \code{cores = 8} gets as far, or
  further where its children that start first take more chunks. What
  bounds them is forking itself, not the cores: each fork copies the page
  tables of the R session, one child after another (8 children of the
  session holding the benchmark's tables: 0.12 s by themselves), and each
  child cuts its rows of \code{order}. On one machine \code{cores} pays most, and a socket
  cluster or a multisession plan of four workers about as much as
  \code{cores = 4}; other plans pay where they bring more machines or a
  scheduler.

  Forks cost less where the session's memory lies in transparent huge
  pages of 2 MB, which need 512 times fewer page table entries than pages
  of 4 KB. Where \file{/sys/kernel/mm/transparent_hugepage/enabled} says
  \code{[madvise]}, glibc 2.35 or later asks Linux for them for R's
  tables when R is started with the environment variable
  \env{GLIBC_TUNABLES} set to \code{glibc.malloc.hugetlb=1} (in the
  environment that starts R, for example
  \code{GLIBC_TUNABLES=glibc.malloc.hugetlb=1 R}; set in
  \file{.Renviron} it comes too late); where it says \code{[always]}
  they are used already. In the same run, each in a fresh R: forking 8
  children took 0.100 s as R starts as usual and 0.017 s with that
  setting at \eqn{K = 10}, \eqn{N = 100000} (0.070 s and 0.017 s at
  \eqn{K = 14}, \eqn{N = 4000}), and \code{cores = 8} 0.35 s and 0.28 s
  (0.37 s and 0.30 s), while one process moved within the machine's noise.
}
\section{The integer range}{
  An index is an R integer, at most \eqn{2^{31} - 1}{2^31 - 1} =
  2,147,483,647. For each pair of positions and attribute at most one of
  the two counts over pairs of positions adds 1, so the largest index
  possible is \eqn{K \binom{M}{2} + M \binom{K}{2}}{K * choose(M, 2) + M *
  choose(K, 2)} with \eqn{M = 2^K}, reached by pattern values that differ
  everywhere and a tied score:
  \tabular{rrl}{
    \eqn{K} \tab largest index \tab \cr
    12 \tab 100,909,056 \tab \cr
    13 \tab 436,793,344 \tab \cr
    14 \tab 1,880,424,448 \tab the last \eqn{K} at which every index fits \cr
    15 \tab 8,056,258,560 \tab 3.8 times the integer range \cr
    16 \tab 34,367,078,400 \tab 16 times \cr
    18 \tab 618,513,039,360 \tab 288 times \cr
    20 \tab 10,995,305,021,440 \tab 5120 times
  }
  So up to \eqn{K = 14} no ordering passes the range. From \eqn{K = 15} an
  ordering passes it when it runs against the scores on more than
  \eqn{(2^{31} - 1) / (K \binom{M}{2})}{(2^31 - 1) / (K * choose(M, 2))} of
  the pairs of positions within an attribute, roughly: about a quarter at
  \eqn{K = 15} (random orderings of 0/1 patterns pass it), 1 in 16 at
  \eqn{K = 16}, 1 in 68 at \eqn{K = 17} and 1 in 5120 at \eqn{K = 20}, so
  that beyond \eqn{K = 16} only orderings close to the scores keep an
  index. An index past the range is \code{NA}, and a warning says how many
  cases passed it.

  The pattern values themselves may use the whole integer range: their
  differences and row totals, which can leave it (for example
  \code{.Machine$integer.max} and \code{-1} in one row), are formed and
  compared exactly, in 64 bits.
}
\value{
  An integer vector with one index per case, named by \code{rownames(order)}.
  An index that passes the integer range (possible from \eqn{K = 15} on, see
  \sQuote{The integer range}) is \code{NA}, with a warning that says for how
  many cases.

  Arguments that do not fit stop with an error that names the argument and
  says what was expected; for an entry that is \code{NA}, not a whole number
  or out of range it names the first such entry, as \code{order[i, j]}.
  When the compiled routine cannot obtain its working memory (about three
  times the \eqn{4 K 2^K}{4 * K * 2^K} bytes of the rearranged pattern
  table), the call stops with an error of its own. To tell the two apart when
  every index of a call is \code{NA}, \code{icindex()} makes a second routine
  call, whose cases put one pattern at every position; the routine answers it
  once it has its memory, so it costs little more than \code{.Fortran}'s copy
  of the tables.
}
\seealso{
  \code{\link{binary_patterns}}, \code{\link{pattern_number}},
  \link{VELNO-package}.
}
\examples{
## Patterns over K = 2 attributes; attribute 1 changes fastest.
patterns <- binary_patterns(2)
score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
order <- rbind(agree = c(4, 2, 3, 1),
               reverse = c(1, 3, 2, 4))
icindex(order, patterns, score)  # agree = 0, reverse = 12

## A tie within a position counts as a discordance.
tied <- score
tied[3, ] <- 0.5
icindex(order["agree", , drop = FALSE], patterns, tied)  # 1

## Many cases on a cluster of two workers, reporting progress.
\donttest{
cases <- order[rep(1:2, 50), ]
cl <- parallel::makeCluster(2)
index <- icindex(cases, patterns, score, cl = cl, progress = TRUE)
parallel::stopCluster(cl)
table(index)

## The same on the futures of a plan of one's own choice.
if (requireNamespace("future", quietly = TRUE)) {
  old_plan <- future::plan(future::multisession, workers = 2)
  index <- icindex(cases, patterns, score, cl = "future")
  future::plan(old_plan)
}
}
}
\keyword{multivariate}
