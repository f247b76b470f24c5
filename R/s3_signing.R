# Requests to a private bucket, signed by curl itself (AWS Signature
# Version 4): options(veltrano.mirok.curl = list(aws_sigv4 =
# "aws:amz:REGION:s3", userpwd = "KEY:SECRET")).  S3 wants the hash of
# each request's body in the header x-amz-content-sha256, signed with the
# rest, and older libcurls (7.88, Debian 12's) neither send nor sign it:
# the package adds it, "UNSIGNED-PAYLOAD" (its requests have no body),
# where the caller's options sign and do not give it.  curl then signs it
# with the host and the date.  curl signs the query as it is written:
# the listings write theirs in the order and escapes that the server
# computes (bucket_query(), R/listing_s3.R).

# The caller's curl options `options` (checked, named by curl's names),
# with the header of the payload's hash added where they sign requests.
sign_payload <- function(options) {
  if (is.null(options$aws_sigv4)) return(options)
  headers <- as.character(unlist(options$httpheader))
  if (any(grepl("^\\s*x-amz-content-sha256\\s*:", headers, ignore.case = TRUE))) return(options)
  options$httpheader <- c(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD")
  options
}
